/*
 * Wraps the text of earlier user and assistant turns in per-role prefixes and suffixes, and
 * converts the four settings to and from JSON. `format_history` picks a path by role, and both
 * role helpers hand their own pair of texts to `wrap_texts`, which builds a new content list. The
 * input history is only read.
 */
#include "morv_inference/schema/formatter.hpp"

#include "morv_core/python_repr.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {

using morv_core::Json;

namespace {

constexpr std::string_view kRecord = "HistoryFormatter";

// Keeps the number and order of contents. With prefix "[" and suffix "]", the contents "a", an
// image, "b" become "[a]", the same image, "[b]".
std::vector<MessageContent> wrap_texts(const std::vector<MessageContent>& contents,
                                       const std::string& prefix, const std::string& suffix) {
  std::vector<MessageContent> wrapped;
  wrapped.reserve(contents.size());
  for (const MessageContent& content : contents) {
    if (const auto* text = std::get_if<std::string>(&content)) {
      wrapped.emplace_back(prefix + *text + suffix);
    } else {
      wrapped.push_back(content);
    }
  }
  return wrapped;
}

}  // namespace

HistoryFormatter HistoryFormatter::from_json(const Json& data) {
  FieldReader fields(data, kRecord);
  // The values are matched by position to the fields as declared in the struct. All four are
  // strings, so a swapped pair would still compile.
  return HistoryFormatter{
      fields.string("prefix_user_message"), fields.string("suffix_user_message"),
      fields.string("prefix_assistant_message"), fields.string("suffix_assistant_message")};
}

Json HistoryFormatter::to_json() const {
  // These keys must stay the same as the ones `from_json` reads, or a saved formatter would not
  // load back.
  return Json{{"prefix_user_message", prefix_user_message},
              {"suffix_user_message", suffix_user_message},
              {"prefix_assistant_message", prefix_assistant_message},
              {"suffix_assistant_message", suffix_assistant_message}};
}

std::string HistoryFormatter::repr() const {
  using morv_core::py_repr_str;
  return standard_form(kRecord,
                       {{"prefix_user_message", py_repr_str(prefix_user_message)},
                        {"suffix_user_message", py_repr_str(suffix_user_message)},
                        {"prefix_assistant_message", py_repr_str(prefix_assistant_message)},
                        {"suffix_assistant_message", py_repr_str(suffix_assistant_message)}});
}

std::vector<Message> HistoryFormatter::format_history(const std::vector<Message>& history) const {
  std::vector<Message> formatted;
  formatted.reserve(history.size());
  for (const Message& message : history) {
    if (message.role == MessageRole::kUser) {
      formatted.push_back(format_user_message(message.contents));
    } else if (message.role == MessageRole::kAssistant) {
      formatted.push_back(format_assistant_message(message.contents));
    } else {
      // Any role other than user or assistant lands here and is copied whole, metadata included.
      formatted.push_back(message);
    }
  }
  return formatted;
}

Message HistoryFormatter::format_user_message(const std::vector<MessageContent>& contents) const {
  // Only the contents reach this helper, so nothing else of the original message can carry over.
  return Message::user(wrap_texts(contents, prefix_user_message, suffix_user_message));
}

Message HistoryFormatter::format_assistant_message(
    const std::vector<MessageContent>& contents) const {
  return Message::assistant(
      wrap_texts(contents, prefix_assistant_message, suffix_assistant_message));
}

}  // namespace morv_inference::schema
