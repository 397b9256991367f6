/*
 * Merges key defaults with the caller's values, has the subclass hook render the template, and
 * puts the resulting text ahead of the caller's extra contents. The base class's own extraction
 * and rendering bodies only throw.
 */
#include "morv_inference/prompt_builder/format_strategy/format_strategy.hpp"

#include "morv_core/errors.hpp"

namespace morv_inference::prompt_builder {

using morv_core::Json;

// Null, a non-object or an empty object all become an empty object, so later code can look keys up
// without checking the type.
BasePromptFormattingStrategy::BasePromptFormattingStrategy(Json key_defaults)
    : key_defaults_(key_defaults.is_object() && !key_defaults.empty() ? std::move(key_defaults)
                                                                      : Json::object()) {}

std::vector<schema::MessageContent> BasePromptFormattingStrategy::format(
    std::string_view template_text, const Json& variables_map,
    const std::vector<schema::MessageContent>& extra_contents) const {
  // Works on a copy, because this method is const and one strategy serves many calls.
  Json all_variables = key_defaults_;
  if (variables_map.is_object()) {
    for (const auto& item : variables_map.items()) {
      // Assignment overwrites, so with default role "pirate" and a caller's role "cook" the
      // template sees "cook".
      all_variables[item.key()] = item.value();
    }
  }
  std::vector<schema::MessageContent> contents;
  contents.reserve(extra_contents.size() + 1);
  contents.emplace_back(render_template(template_text, all_variables));
  contents.insert(contents.end(), extra_contents.begin(), extra_contents.end());
  return contents;
}

std::set<std::string> BasePromptFormattingStrategy::extract_keys(
    std::optional<std::string_view>) const {
  throw morv_core::NotImplementedError("");
}

std::string BasePromptFormattingStrategy::render_template(std::string_view, const Json&) const {
  throw morv_core::NotImplementedError("");
}

}  // namespace morv_inference::prompt_builder
