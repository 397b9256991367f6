/*
 * Lets valid text through without changing or copying it; a failed check throws, so code after the
 * call may rely on UTF-8.
 */
#include "platform/livekit/text_argument.hpp"

#include <string>

#include "morv_core/errors.hpp"
#include "morv_core/utf8.hpp"

namespace platform::livekit {

void require_utf8(std::string_view text, std::string_view name) {
  if (!morv_core::is_valid_utf8(text)) {
    throw morv_core::ValueError("`" + std::string(name) +
                                "` is not valid UTF-8: LiveKit takes only UTF-8 text.");
  }
}

}  // namespace platform::livekit
