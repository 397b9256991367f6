#include "morv_inference/schema/lm_input.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/message.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {
namespace {

using morv_core::Json;

TEST(LMInput, EveryShapeBecomesAMessageList) {
  std::vector<Message> messages = {Message::system("be brief"), Message::user("hi")};
  EXPECT_EQ(to_message_list(messages).size(), 2u);
  EXPECT_TRUE(to_message_list(std::vector<Message>{}).empty());

  std::vector<Message> from_contents =
      to_message_list(std::vector<MessageContent>{"a", ToolResult::create("c", "o")});
  ASSERT_EQ(from_contents.size(), 1u);
  EXPECT_EQ(from_contents[0].role, MessageRole::kUser);
  EXPECT_EQ(from_contents[0].contents.size(), 2u);

  std::vector<Message> from_text = to_message_list(std::string("question"));
  ASSERT_EQ(from_text.size(), 1u);
  EXPECT_EQ(std::get<std::string>(from_text[0].contents[0]), "question");
}

}  // namespace
}  // namespace morv_inference::schema
