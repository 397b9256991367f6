/*
 * Checks the formatters that turn messages into plain text without any chat template. Each
 * message's text contents are joined with one separator and the resulting entries with another;
 * the OpenAI form also puts a role label before each entry. Tool calls carry no text, and the
 * tests pin what remains in their place.
 */
#include "morv_inference/prompt_formatter.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"

namespace morv_inference::prompt_formatter {
namespace {

using schema::Message;

// Two messages have two contents each, so both the content separator and the message separator
// show up in the output.
std::vector<Message> example() {
  return {Message::user(std::vector<schema::MessageContent>{std::string("Hello"),
                                                            std::string("how are you?")}),
          Message::assistant(std::vector<schema::MessageContent>{std::string("I'm fine"),
                                                                 std::string("thank you!")}),
          Message::user("What is the capital of France?")};
}

TEST(AgnosticPromptFormatterTest, JoinsTextsWithTheSeparators) {
  EXPECT_EQ(
      AgnosticPromptFormatter("\n###\n", "---").format(example()),
      "Hello---how are you?\n###\nI'm fine---thank you!\n###\nWhat is the capital of France?");
  EXPECT_EQ(AgnosticPromptFormatter().format(example()),
            "Hello\nhow are you?\nI'm fine\nthank you!\nWhat is the capital of France?");
  EXPECT_EQ(AgnosticPromptFormatter().format({}), "");

  auto call = schema::ToolCall::create("id", "tool", morv_core::Json::object());
  std::vector<Message> mixed = {Message::system(" sys \n"),
                                Message::user(std::vector<schema::MessageContent>{
                                    std::string("a"), call, std::string("b"), std::string("")}),
                                Message::assistant(std::vector<schema::MessageContent>{call}),
                                Message::user("end")};
  AgnosticPromptFormatter formatter("|", "+");
  // The tool call is skipped with its separator, but the empty string still counts: "a", "b" and
  // "" give "a+b+". The message holding just a tool call stays as an empty entry, hence the two
  // bars. Outer whitespace is kept.
  EXPECT_EQ(formatter.format(mixed), " sys \n|a+b+||end");
  // The separators are public fields read on each `format` call, so changing them affects an
  // existing formatter.
  formatter.message_separator = "";
  formatter.content_separator = "";
  EXPECT_EQ(formatter.format(mixed), " sys \nabend");
}

TEST(OpenAIPromptFormatterTest, LabelsEachEntry) {
  EXPECT_EQ(OpenAIPromptFormatter("---").format(example()),
            "User: Hello---how are you?\nAssistant: I'm fine---thank you!\n"
            "User: What is the capital of France?");
  // 25 characters reach through the second line break, enough to show that contents are joined by
  // a newline by default.
  EXPECT_EQ(OpenAIPromptFormatter().format(example()).substr(0, 25), "User: Hello\nhow are you?\n");
  auto call = schema::ToolCall::create("id", "tool", morv_core::Json::object());
  // The label remains when a message has no text, and text that already begins with "User:" is
  // labelled again.
  EXPECT_EQ(
      OpenAIPromptFormatter().format({Message::user("hi"), Message::system("rules"),
                                      Message::user(std::vector<schema::MessageContent>{call}),
                                      Message::user("User: again")}),
      "User: hi\nSystem: rules\nUser: \nUser: User: again");
  EXPECT_EQ(OpenAIPromptFormatter().format({}), "");
}

// Overrides nothing, so it compiles only because the layout hook has a base version, which throws
// when called.
class NoLayout : public BasePromptFormatter {};

TEST(BasePromptFormatterTest, LayoutIsNotImplemented) {
  EXPECT_THROW(NoLayout().format(example()), morv_core::NotImplementedError);
}

}  // namespace
}  // namespace morv_inference::prompt_formatter
