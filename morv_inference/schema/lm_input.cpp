#include "morv_inference/schema/lm_input.hpp"

#include <utility>

namespace morv_inference::schema {
namespace {

// A braced list would copy the message out of its const backing array.
std::vector<Message> one_message(Message message) {
  std::vector<Message> messages;
  messages.push_back(std::move(message));
  return messages;
}

}  // namespace

std::vector<Message> to_message_list(LMInput input) {
  if (auto* messages = std::get_if<std::vector<Message>>(&input))
    return std::move(*messages);
  if (auto* contents = std::get_if<std::vector<MessageContent>>(&input)) {
    return one_message(Message::user(std::move(*contents)));
  }
  return one_message(Message::user(std::move(std::get<std::string>(input))));
}

}  // namespace morv_inference::schema
