#include "morv_core/json_depth.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/errors.hpp"

namespace morv_core {

namespace {

[[noreturn]] void raise_too_deep(std::size_t max_depth) {
  throw RecursionError("maximum JSON nesting depth exceeded (limit " + std::to_string(max_depth) +
                       ")");
}

}  // namespace

// The depth scan only has to be exact for text that parses.
void check_json_text(std::string_view text, std::size_t max_depth) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max_depth)
        raise_too_deep(max_depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  // The parser would stop at a NUL and ignore what follows it.
  if (text.find('\0') != std::string_view::npos) {
    throw JSONDecodeError("JSON text holds a NUL byte");
  }
}

std::size_t json_depth(const Json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured())
      continue;
    const std::size_t inner = depth + 1;
    deepest = std::max(deepest, inner);
    for (const Json& child : *node)
      pending.emplace_back(&child, inner);
  }
  return deepest;
}

void check_json_depth(const Json& value, std::size_t max_depth) {
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured())
      continue;
    if (depth + 1 > max_depth)
      raise_too_deep(max_depth);
    for (const Json& child : *node)
      pending.emplace_back(&child, depth + 1);
  }
}

Json parse_json(std::string_view text, std::size_t max_depth) {
  check_json_text(text, max_depth);
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& error) {
    throw JSONDecodeError(error.what());
  } catch (const Json::out_of_range& error) {
    // nlohmann reports a number beyond double range (1e400) this way.
    throw JSONDecodeError(error.what());
  }
}

}  // namespace morv_core
