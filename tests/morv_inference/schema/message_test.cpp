/*
 * Checks how messages are built, validated, printed and carried through JSON. The role factories
 * and `create` turn either one content or a list into `contents`, and `from_json` must rebuild the
 * same kinds from a dump. Each content sits in a variant, so the tests read it back with
 * `std::get`, which throws if the wrong kind was stored. The content records are also checked on
 * their own for required keys and defaults.
 */
#include "morv_inference/schema/message.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/lm_input.hpp"
#include "morv_inference/schema/record.hpp"

namespace morv_inference::schema {
namespace {

using morv_core::Json;

// Adds a field with a default, so a test can tell that the factory returned the derived type and
// not just a `Message`.
struct TaggedMessage : Message {
  int tag = 7;
};

TEST(Message, FactoryWrapsOneContentAndGivesFreshMetadata) {
  Message first = Message::user("Hello");
  ASSERT_EQ(first.contents.size(), 1u);
  EXPECT_EQ(std::get<std::string>(first.contents[0]), "Hello");
  EXPECT_EQ(first.role, MessageRole::kUser);
  EXPECT_EQ(first.metadata, Json::object());

  // Empty text still counts as a content: the message holds one empty string, not an empty list.
  Message empty_text = Message::system("");
  ASSERT_EQ(empty_text.contents.size(), 1u);
  EXPECT_EQ(std::get<std::string>(empty_text.contents[0]), "");

  Message with_metadata = Message::assistant("ok", Json{{"turn", 2}});
  EXPECT_EQ(with_metadata.metadata, (Json{{"turn", 2}}));
  // Changes the first message before building another one; if the default metadata were shared
  // between messages, "changed" would show up in the new one.
  first.metadata["changed"] = true;
  EXPECT_EQ(Message::user("again").metadata, Json::object());
}

TEST(Message, ListIsNeverWrapped) {
  Thinking thinking{"t1", "reasoning", "", ""};
  ToolCall call = ToolCall::create("c1", "add", Json{{"a", 1}});
  Message turn = Message::assistant({thinking, call});
  ASSERT_EQ(turn.contents.size(), 2u);
  EXPECT_EQ(std::get<Thinking>(turn.contents[0]), thinking);
  EXPECT_EQ(std::get<ToolCall>(turn.contents[1]), call);

  // An empty list stays empty, unlike empty text, which gives one entry.
  EXPECT_TRUE(Message::assistant(std::vector<MessageContent>{}).contents.empty());

  Message result = Message::user(ToolResult::create("c1", "3"));
  ASSERT_EQ(result.contents.size(), 1u);
  EXPECT_EQ(std::get<ToolResult>(result.contents[0]).output, "3");
}

// Brace lists read as a C++ user writes them: always a list of contents.
TEST(Message, BraceListsAreListsOfContents) {
  const Message one = Message::user({"a"});
  ASSERT_EQ(one.contents.size(), 1u);
  EXPECT_EQ(std::get<std::string>(one.contents[0]), "a");
  EXPECT_TRUE(Message::assistant({}).contents.empty());
  // Two string literals in braces also fit the `std::string` constructor that takes an iterator
  // pair. The size of 2 shows that they were read as two contents and not as one string.
  EXPECT_EQ(Message::system({"a", "b"}).contents.size(), 2u);
  EXPECT_EQ(Message::user({"a"}, Json{{"k", 1}}).metadata, (Json{{"k", 1}}));
}

TEST(Message, AttachmentKeepsIdentityAndOwnType) {
  auto uploaded = std::make_shared<attachment::UploadedAttachment>("file-1", "openai");
  Message message = Message::user(uploaded);
  ASSERT_EQ(message.contents.size(), 1u);
  const AttachmentPtr& held = std::get<AttachmentPtr>(message.contents[0]);
  // Comparing addresses shows that the message shares the caller's object instead of copying it.
  // The cast below then shows that the derived type is still reachable through the base pointer.
  EXPECT_EQ(held.get(), uploaded.get());
  EXPECT_NE(std::dynamic_pointer_cast<attachment::UploadedAttachment>(held), nullptr);
}

TEST(Message, DerivedRecordGetsItsOwnTypeBack) {
  TaggedMessage tagged = Message::user<TaggedMessage>("hi");
  EXPECT_EQ(tagged.tag, 7);
  EXPECT_EQ(tagged.role, MessageRole::kUser);
  ASSERT_EQ(tagged.contents.size(), 1u);
}

TEST(Message, RoleIsAValueNotAName) {
  EXPECT_EQ(Message::create("user", {"x"}).role, MessageRole::kUser);
  // Role text is matched by value and by case, so "user" is accepted while "USER", the name shown
  // in the printed form, is refused both here and when loading JSON.
  EXPECT_THROW(Message::create("USER", {"x"}), ValidationError);
  EXPECT_THROW(Message::from_json(Json{{"role", "USER"}, {"contents", Json::array()}}),
               ValidationError);
}

TEST(Message, RejectsInvalidContentsAndMetadata) {
  // A null attachment pointer is refused while the message is being built, not later when it is
  // dumped.
  EXPECT_THROW(Message::user(AttachmentPtr{}), ValidationError);
  EXPECT_THROW(Message::create(MessageRole::kUser, {"x"}, Json::array()), ValidationError);
  // Each dump breaks one rule: `contents` is absent, null, a number, a list within a list, or a
  // list holding a number. The last one has a valid empty list, so only its text `metadata` can
  // cause the error.
  const std::vector<Json> bad_dumps = {
      Json{{"role", "system"}},
      Json{{"role", "system"}, {"contents", nullptr}},
      Json{{"role", "system"}, {"contents", 5}},
      Json{{"role", "system"}, {"contents", Json::array({Json::array({"nested"})})}},
      Json{{"role", "system"}, {"contents", Json::array({3})}},
      Json{{"role", "user"}, {"contents", Json::array()}, {"metadata", "m"}},
  };
  for (const Json& dump : bad_dumps) {
    SCOPED_TRACE(dump.dump());
    EXPECT_THROW(Message::from_json(dump), ValidationError);
  }
}

TEST(Message, JsonRoundTripTellsContentKindsApart) {
  auto uploaded = std::make_shared<attachment::UploadedAttachment>("file-1", "openai");
  // The bytes are given with an explicit length of 2. In the dump they become base64: 01 02 splits
  // into the six-bit groups 0, 16 and 8, which are A, Q and I, plus one padding sign, hence
  // "AQI=".
  Message message = Message::create(
      MessageRole::kAssistant,
      {"text", uploaded, ToolCall::create("c1", "add", Json{{"a", 1}}, std::string("\x01\x02", 2)),
       ToolResult::create("c1", "3"), Thinking{"t", "why", "reasoning", "sig"}},
      Json{{"source", "test"}});
  Json dumped = message.to_json();
  EXPECT_EQ(dumped["role"], "assistant");
  EXPECT_EQ(dumped["contents"][2]["data"], "AQI=");

  Message loaded = Message::from_json(dumped);
  ASSERT_EQ(loaded.contents.size(), 5u);
  EXPECT_EQ(std::get<std::string>(loaded.contents[0]), "text");
  auto loaded_upload = std::dynamic_pointer_cast<attachment::UploadedAttachment>(
      std::get<AttachmentPtr>(loaded.contents[1]));
  ASSERT_NE(loaded_upload, nullptr);
  EXPECT_EQ(loaded_upload->id, "file-1");
  EXPECT_EQ(std::get<ToolCall>(loaded.contents[2]), std::get<ToolCall>(message.contents[2]));
  EXPECT_EQ(std::get<ToolResult>(loaded.contents[3]), std::get<ToolResult>(message.contents[3]));
  EXPECT_EQ(std::get<Thinking>(loaded.contents[4]), std::get<Thinking>(message.contents[4]));
  // Dumping the loaded message again also covers the role and metadata, which the comparisons
  // above leave out.
  EXPECT_EQ(loaded.to_json(), dumped);
}

TEST(Message, PrintsStandardForm) {
  Message message = Message::user({"it's", ToolResult::create("c1", "3")});
  // The printed form follows Python's quoting: text with an apostrophe is put in double quotes,
  // other text in single quotes.
  EXPECT_EQ(message.repr(),
            "Message(role=<MessageRole.USER: 'user'>, contents=[\"it's\", ToolResult(id='c1', "
            "output='3')], metadata={})");
  EXPECT_EQ(ToolCall::create("c", "f", Json{{"x", nullptr}}).repr(),
            "ToolCall(id='c', name='f', args={'x': None}, data=None)");
  EXPECT_EQ(ToolCall::create("c", "f", Json::object(), "ab").repr(),
            "ToolCall(id='c', name='f', args={}, data=b'ab')");
  EXPECT_EQ(Thinking{}.repr(), "Thinking(id='', thinking='', type='', data='')");
}

TEST(ContentRecords, RequiredFieldsAndDefaults) {
  // A `Thinking` can be loaded from an empty object, while a `ToolCall` without `args` and a
  // `ToolResult` lacking either `id` or `output` are refused.
  Thinking empty = Thinking::from_json(Json::object());
  EXPECT_EQ(empty, Thinking{});
  ToolCall call = ToolCall::from_json(Json{{"id", "c"}, {"name", "f"}, {"args", Json::object()}});
  EXPECT_FALSE(call.data.has_value());
  EXPECT_THROW(ToolCall::from_json(Json{{"id", "c"}, {"name", "f"}}), ValidationError);
  EXPECT_THROW(ToolCall::create("c", "f", Json::array()), ValidationError);
  EXPECT_THROW(ToolResult::from_json(Json{{"id", "c"}}), ValidationError);
  EXPECT_THROW(ToolResult::from_json(Json{{"output", "o"}}), ValidationError);
  // The extra "name" is accepted on loading but does not come back in the dump.
  ToolResult result = ToolResult::from_json(Json{{"id", "c"}, {"output", "o"}, {"name", "x"}});
  EXPECT_EQ(result.to_json(), (Json{{"id", "c"}, {"output", "o"}}));
}

}  // namespace
}  // namespace morv_inference::schema
