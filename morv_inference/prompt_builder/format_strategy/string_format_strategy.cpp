/*
 * Takes the keys from a template with a regular expression, looks up a value for each, and passes
 * them as named arguments to a Python-style str.format. Rendering extracts the keys again on each
 * call, so it needs no earlier call to extract_keys. Failures while rendering, a missing key
 * included, come out as one ValueError with the cause nested.
 */
#include "morv_inference/prompt_builder/format_strategy/string_format_strategy.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/python_format.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/constants.hpp"

namespace morv_inference::prompt_builder {

using morv_core::Json;

std::set<std::string> StringFormatStrategy::extract_keys(
    std::optional<std::string_view> template_text) const {
  std::set<std::string> keys;
  if (!template_text) {
    throw morv_core::TypeError("expected string or bytes-like object, got 'NoneType'");
  }
  // Group 1 is the key text, and the set merges repeats: "{a} {b} {a}" gives {"a", "b"}.
  for (const auto& match : KEY_EXTRACTOR_REGEX.finditer(*template_text)) {
    keys.insert(match.group(1));
  }
  return keys;
}

std::string StringFormatStrategy::render_template(std::string_view template_text,
                                                  const Json& variables_map) const {
  try {
    // Python passes every extracted key as a keyword argument, so a key that
    // holds a format ("{v:>4}") must have a value of its own too.
    std::vector<std::pair<std::string, morv_core::JsonFormatArgument>> values;
    for (const std::string& key : extract_keys(template_text)) {
      // Tests presence, not content, so a caller's null still wins over a default.
      if (variables_map.is_object() && variables_map.contains(key)) {
        values.emplace_back(key, morv_core::JsonFormatArgument(variables_map[key]));
      } else if (key_defaults().contains(key)) {
        values.emplace_back(key, morv_core::JsonFormatArgument(key_defaults()[key]));
      } else {
        // Thrown inside the try block on purpose of the contract: the handler below turns it into
        // a ValueError with this KeyError nested.
        throw morv_core::KeyError(morv_core::py_repr_str(key));
      }
    }
    // The arguments hold pointers into values, so they are filled only once that vector has
    // stopped growing; taking addresses in the first loop would leave them dangling after a
    // reallocation. The vector must also outlive the str_format call.
    morv_core::FormatArguments args;
    for (const auto& [key, value] : values) {
      args.named.emplace_back(key, &value);
    }
    return morv_core::str_format(template_text, args);
  } catch (const std::exception& error) {
    std::throw_with_nested(
        morv_core::ValueError(std::string("Failed to format string template: ") + error.what()));
  }
}

}  // namespace morv_inference::prompt_builder
