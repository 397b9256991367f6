/*
 * Tries simdjson first and converts its document to Json; if either step fails, parse_json starts
 * over from the original text.
 */
#include "platform/json_reader.hpp"

#include <utility>

#include "platform/json_view.hpp"

namespace platform {

morv_core::Json read_json(std::string_view text, std::size_t max_depth) {
  if (auto document = JsonDocument::parse(text, max_depth)) {
    morv_core::Json out;
    if (build_json(document->root().element(), out)) {
      return out;
    }
  }
  return morv_core::parse_json(text, max_depth);
}

}  // namespace platform
