// The base of the prompt formatters: a message list rendered as one prompt
// string, for models and callers that take a single text.
//
//   AgnosticPromptFormatter formatter("\n###\n", "---");
//   std::string prompt = formatter.format(messages);
//
// `format` reduces each message to its role and its text (the text parts
// joined by `content_separator`; other parts are left out) and hands the
// pairs to the subclass's layout step, `_format`. Nothing is checked and no
// error is raised here; the base's own `_format` raises NotImplementedError.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "morv_inference/schema/message.hpp"

namespace morv_inference::prompt_formatter {

// One message as a formatter lays it out: its role and its text.
using RoleText = std::pair<schema::MessageRole, std::string>;

class BasePromptFormatter {
 public:
  explicit BasePromptFormatter(std::string content_separator = "\n")
      : content_separator(std::move(content_separator)) {}
  virtual ~BasePromptFormatter() = default;

  std::string format(const std::vector<schema::Message>& messages) const;

  // Placed between the text parts of one message; read at every call.
  std::string content_separator;

 protected:
  virtual std::string _format(const std::vector<RoleText>& prompt) const;
  virtual std::string _format_content(const std::vector<schema::MessageContent>& content) const;
};

}  // namespace morv_inference::prompt_formatter
