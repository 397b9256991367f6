// Lenient reading of JSON that a model wrote.
//
//   Json value = platform::json_repair::repair_json("Sure:\n```json\n{\"a\": 1}\n```");
//   // {"a": 1}
//
// Models asked for a JSON object often wrap it in a code fence or a lead-in
// sentence. Valid JSON parses unchanged; otherwise the text from the first
// "{" to the last "}" is tried; anything else comes back as the text itself
// (a JSON string), for the caller to reject as not being an object.
//
// Throws `morv_core::RecursionError` for a document nested past the depth
// limit (it is parsed with the limit before any tree is built).
#pragma once

#include <string_view>

#include "morv_core/json.hpp"

namespace platform::json_repair {

morv_core::Json repair_json(std::string_view text);

}  // namespace platform::json_repair
