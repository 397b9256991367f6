// The text LiveKit takes: UTF-8, as the client core's protobuf strings and
// a token's JSON claims must be. The binding checks each string where it
// comes in, so a stray byte is refused at once and by name, rather than
// failing to decode in the core (which then never answers the request) or
// stopping the token's JSON on its way out.
//
//   require_utf8(url, "url");  // ValueError "`url` is not valid UTF-8 ..."
//
// The message names the argument and never quotes it: a token or a key may
// be among them.
#pragma once

#include <string_view>

namespace platform::livekit {

void require_utf8(std::string_view text, std::string_view name);

}  // namespace platform::livekit
