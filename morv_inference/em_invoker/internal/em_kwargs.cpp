/*
 * Collects the argument names an invoker accepts and extracts the strings of text-only content,
 * refusing everything else.
 */
#include "morv_inference/em_invoker/internal/em_kwargs.hpp"

#include "morv_core/errors.hpp"

namespace morv_inference::em_invoker::internal {

std::vector<std::string_view> argument_names(std::initializer_list<std::string_view> own) {
  std::vector<std::string_view> names(own);
  names.insert(names.end(), EMInvokerOptions::names().begin(), EMInvokerOptions::names().end());
  return names;
}

const std::string* text_of(const FormattedContent& item) {
  const auto* input = std::get_if<EMContent>(&item);
  // Two variants are opened in turn: an item can hold an EMContent that is itself no string, and
  // that also gives null.
  return input ? std::get_if<std::string>(input) : nullptr;
}

std::vector<std::string_view> texts_of(const std::vector<FormattedContent>& content,
                                       std::string_view class_name) {
  std::vector<std::string_view> texts;
  texts.reserve(content.size());
  for (const FormattedContent& item : content) {
    const std::string* text = text_of(item);
    if (text == nullptr) {
      throw morv_core::TypeError(std::string(class_name) + " embeds text only");
    }
    // A view into the item's own string, not a copy, so content must stay alive and unchanged
    // while the result is used.
    texts.push_back(*text);
  }
  return texts;
}

}  // namespace morv_inference::em_invoker::internal
