#include "morv_inference/schema/formatter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {
namespace {

using morv_core::Json;

std::vector<std::string> texts_of(const Message& message) {
  std::vector<std::string> texts;
  for (const MessageContent& content : message.contents) {
    if (const auto* text = std::get_if<std::string>(&content))
      texts.push_back(*text);
  }
  return texts;
}

TEST(HistoryFormatter, EmptyHistory) {
  EXPECT_TRUE(HistoryFormatter{}.format_history({}).empty());
}

TEST(HistoryFormatter, DefaultFormatterRebuildsWithoutMetadata) {
  auto file = std::make_shared<attachment::UploadedAttachment>("f", "openai");
  Message user = Message::user({"look", file}, Json{{"k", "v"}});
  std::vector<Message> formatted = HistoryFormatter{}.format_history({user});
  ASSERT_EQ(formatted.size(), 1u);
  EXPECT_EQ(formatted[0].role, MessageRole::kUser);
  ASSERT_EQ(formatted[0].contents.size(), 2u);
  EXPECT_EQ(std::get<std::string>(formatted[0].contents[0]), "look");
  EXPECT_EQ(std::get<AttachmentPtr>(formatted[0].contents[1]).get(), file.get());
  EXPECT_EQ(formatted[0].metadata, Json::object());
  EXPECT_EQ(user.metadata, (Json{{"k", "v"}}));
}

TEST(HistoryFormatter, WrapsEachTextContentByRole) {
  HistoryFormatter formatter{"P", "S", "<a>", "</a>"};
  ToolResult result = ToolResult::create("c1", "3");
  Thinking thinking{"t", "hmm", "", ""};
  ToolCall call = ToolCall::create("c1", "add", Json::object());
  std::vector<Message> history = {
      Message::system("rules", Json{{"keep", true}}),
      Message::user({"A", result, "B", ""}),
      Message::assistant({thinking, "answer", call}),
      Message::user(std::vector<MessageContent>{}),
  };
  std::vector<Message> formatted = formatter.format_history(history);
  ASSERT_EQ(formatted.size(), 4u);

  EXPECT_EQ(formatted[0], history[0]);

  EXPECT_EQ(texts_of(formatted[1]), (std::vector<std::string>{"PAS", "PBS", "PS"}));
  EXPECT_EQ(std::get<ToolResult>(formatted[1].contents[1]), result);

  ASSERT_EQ(formatted[2].contents.size(), 3u);
  EXPECT_EQ(std::get<Thinking>(formatted[2].contents[0]), thinking);
  EXPECT_EQ(std::get<std::string>(formatted[2].contents[1]), "<a>answer</a>");
  EXPECT_EQ(std::get<ToolCall>(formatted[2].contents[2]), call);

  EXPECT_TRUE(formatted[3].contents.empty());

  // The history itself is untouched; formatting twice wraps twice.
  EXPECT_EQ(std::get<std::string>(history[1].contents[0]), "A");
  EXPECT_EQ(texts_of(formatter.format_history(formatted)[1]),
            (std::vector<std::string>{"PPASS", "PPBSS", "PPSS"}));
}

TEST(HistoryFormatter, AssistantPrefixAloneLeavesUserTexts) {
  HistoryFormatter formatter;
  formatter.prefix_assistant_message = "Bot: ";
  std::vector<Message> formatted =
      formatter.format_history({Message::user("hi"), Message::assistant({"one", "two"})});
  EXPECT_EQ(texts_of(formatted[0]), std::vector<std::string>{"hi"});
  EXPECT_EQ(texts_of(formatted[1]), (std::vector<std::string>{"Bot: one", "Bot: two"}));
}

TEST(HistoryFormatter, JsonFieldsMustBeText) {
  HistoryFormatter loaded = HistoryFormatter::from_json(Json{{"prefix_user_message", "U: "}});
  EXPECT_EQ(loaded.prefix_user_message, "U: ");
  EXPECT_EQ(loaded.suffix_user_message, "");
  EXPECT_THROW(HistoryFormatter::from_json(Json{{"suffix_user_message", 1}}), ValidationError);
  EXPECT_EQ(HistoryFormatter{}.repr(),
            "HistoryFormatter(prefix_user_message='', suffix_user_message='', "
            "prefix_assistant_message='', suffix_assistant_message='')");
}

}  // namespace
}  // namespace morv_inference::schema
