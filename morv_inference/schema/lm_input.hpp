// What a language-model invoker takes as its prompt: a list of messages, a
// list of contents, or one text.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "morv_inference/schema/message.hpp"
#include "morv_inference/schema/type_alias.hpp"

namespace morv_inference::schema {

using LMInput = std::variant<std::vector<Message>, std::vector<MessageContent>, std::string>;

// The message list an input stands for: a list of messages as it is; a list
// of contents, or a text, as one user message holding them.
std::vector<Message> to_message_list(LMInput input);

}  // namespace morv_inference::schema
