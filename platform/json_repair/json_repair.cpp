/*
 * Tries the whole text, then its outermost braces, and falls back to a JSON string holding the
 * input.
 */
#include "platform/json_repair/json_repair.hpp"

#include <optional>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"

namespace platform::json_repair {

namespace {

// Only JSONDecodeError becomes nullopt; other exceptions pass through to the caller of
// repair_json.
std::optional<morv_core::Json> try_parse(std::string_view text) {
  try {
    return morv_core::parse_json(text);
  } catch (const morv_core::JSONDecodeError&) {
    return std::nullopt;
  }
}

}  // namespace

morv_core::Json repair_json(std::string_view text) {
  if (auto parsed = try_parse(text)) {
    return std::move(*parsed);
  }
  auto open = text.find('{');
  auto close = text.rfind('}');
  // A closing brace before the first opening one, as in "} {", leaves nothing to try.
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    if (auto inner = try_parse(text.substr(open, close - open + 1))) {
      return std::move(*inner);
    }
  }
  return morv_core::Json(std::string(text));
}

}  // namespace platform::json_repair
