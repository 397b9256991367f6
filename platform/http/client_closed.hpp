// The message of a request sent through a closed client.
//
//   if (closed_) throw morv_core::RuntimeError(platform::http::kClientClosedMessage);
//
// `HttpClient` raises it as a RuntimeError; provider clients that close on
// their own raise the same text, so callers see one message whichever layer
// refused the request.
#pragma once

namespace platform::http {

inline constexpr char kClientClosedMessage[] =
    "Cannot send a request, as the client has been closed.";

}  // namespace platform::http
