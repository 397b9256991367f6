#include "morv_inference/schema/lm_input.hpp"

#include <utility>

namespace morv_inference::schema {

std::vector<Message> to_message_list(LMInput input) {
  if (auto* messages = std::get_if<std::vector<Message>>(&input))
    return std::move(*messages);
  if (auto* contents = std::get_if<std::vector<MessageContent>>(&input)) {
    return {Message::user(std::move(*contents))};
  }
  return {Message::user(std::move(std::get<std::string>(input)))};
}

}  // namespace morv_inference::schema
