/*
 * Checks the steps that rewrite a message list before use: dropping blank texts, passing the list
 * through untouched, and running several steps in sequence. A configuration given as a name, an
 * enum value, a mapping or a ready record is normalised first and then built into a transformer,
 * and the builder function can be called directly as well. Lists are taken and returned by value,
 * so some tests compare buffer addresses to prove that a moved list comes back without being
 * copied. Faults surface as ValueError, TypeError or NotImplementedError, several of them with
 * their exact text.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morv_inference/input_transformer/build_input_transformer.hpp"
#include "morv_inference/input_transformer/filter_empty_input_transformer.hpp"
#include "morv_inference/input_transformer/identity_input_transformer.hpp"
#include "morv_inference/input_transformer/input_transformer_chain.hpp"
#include "morv_inference/input_transformer/input_transformer_config.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "support/error_message.hpp"

namespace morv_inference::input_transformer {
namespace {

using morv_core::Json;
using morv_core::Kwargs;
using schema::InputTransformerType;
using schema::Message;
using schema::MessageContent;

// Both routes to an invalid type end in this text: an unknown name given to the builder and an
// out-of-range enum value in a configuration.
constexpr std::string_view kValidOptions =
    "{<InputTransformerType.FILTER_EMPTY: 'filter_empty'>, <InputTransformerType.IDENTITY: "
    "'identity'>}";

schema::AttachmentPtr image() {
  return std::make_shared<schema::attachment::Attachment>("\x89PNG", "a.png", "image/png", "png");
}

TEST(FilterEmptyInputTransformer, DropsOnlyBlankTexts) {
  // Kept in a variable because image() makes a new object on each call, and the expected list must
  // hold the same attachment as the input.
  const auto attachment = image();
  const std::vector<Message> messages = {
      Message::user({std::string(" \t "), std::string("word"), attachment}, Json{{"k", "v"}})};
  const auto result = FilterEmptyInputTransformer().transform(messages);
  ASSERT_EQ(result.size(), 1u);
  EXPECT_EQ(result[0].contents, (std::vector<MessageContent>{std::string("word"), attachment}));
  EXPECT_EQ(result[0].metadata, (Json{{"k", "v"}}));
  // The filter worked on its own copy of the list, so the caller's message still has its three
  // contents.
  EXPECT_EQ(messages[0].contents.size(), 3u);
}

// Blankness is judged by Unicode character, not by byte. U+0085, encoded as C2 85, is blank, while
// the row ending in a lone 0x85 byte, which is not valid UTF-8, counts as text. The zero-width
// U+200B and U+FEFF are not blank either, although they show nothing on screen.
TEST(FilterEmptyInputTransformer, WhitespaceTable) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"\n", true},
      {"\u00a0", true},
      {"\u3000", true},
      {"\u2028\u2029", true},
      {"\u1680\u205f", true},
      {"\x1c\x1f\x85", false},
      {"\u0085", true},
      {"\u200b", false},
      {"\ufeff", false},
      {" a ", false},
  };
  for (const auto& [text, blank] : cases) {
    EXPECT_EQ(FilterEmptyInputTransformer::is_blank(text), blank) << Json(text).dump();
  }
  // A text with blanks around a word stays as written.
  const auto kept = FilterEmptyInputTransformer().transform({Message::user(std::string(" hi "))});
  EXPECT_EQ(std::get<std::string>(kept[0].contents[0]), " hi ");
}

// The tool result has an empty output and the thinking content is default-built, yet all three
// contents survive, since blankness is a test for plain texts alone.
TEST(FilterEmptyInputTransformer, OtherContentsAreNeverInspected) {
  const std::vector<MessageContent> contents = {schema::Thinking{},
                                                schema::ToolResult::create("1", ""), image()};
  const auto result = FilterEmptyInputTransformer().transform({Message::assistant(contents)});
  EXPECT_EQ(result[0].contents.size(), 3u);
}

// One bad message between two good ones fails the whole call, and the error quotes that message
// rather than its neighbours. A message that had no contents to begin with fails in the same way,
// but an empty list of messages is valid and gives an empty list.
TEST(FilterEmptyInputTransformer, AMessageLeftEmptyStopsEverything) {
  const Message blank = Message::user(std::string("\n"));
  const std::string message = morv_test::value_error_of([&] {
    FilterEmptyInputTransformer().transform(
        {Message::user(std::string("ok")), blank, Message::user(std::string("fine"))});
  });
  EXPECT_EQ(message,
            "Message must have at least one non-empty content. Invalid message: " + blank.repr());
  EXPECT_THROW(
      FilterEmptyInputTransformer().transform({Message::user(std::vector<MessageContent>{})}),
      morv_core::ValueError);
  EXPECT_TRUE(FilterEmptyInputTransformer().transform({}).empty());
}

TEST(IdentityInputTransformer, ReturnsTheVeryList) {
  std::vector<Message> messages = {Message::user(std::string(" "))};
  // Moving a vector hands over its buffer, so an equal address afterwards proves that no step
  // copied the messages. The single blank text would have made the filter throw.
  const Message* data = messages.data();
  const auto result = IdentityInputTransformer().transform(std::move(messages));
  EXPECT_EQ(result.data(), data);
}

// Appends a marker text to every message, to show application order.
class Marker : public BaseInputTransformer {
 public:
  explicit Marker(std::string mark) : BaseInputTransformer("Marker"), mark_(std::move(mark)) {}
  std::vector<Message> transform(std::vector<Message> messages) override {
    // The loop needs a reference; with a copy of each message the marks would be lost.
    for (Message& message : messages) {
      message.contents.emplace_back(mark_);
    }
    return messages;
  }

 private:
  std::string mark_;
};

// Makes the base class's own transform reachable: the qualified call skips virtual dispatch, so it
// does not come back to this override.
class Delegating : public BaseInputTransformer {
 public:
  Delegating() : BaseInputTransformer("Delegating") {}
  std::vector<Message> transform(std::vector<Message> messages) override {
    return BaseInputTransformer::transform(std::move(messages));
  }
};

TEST(InputTransformerChain, AppliesInOrderAndFollowsLaterAdditions) {
  InputTransformerChain chain({std::make_shared<Marker>("1"), std::make_shared<Marker>("2")});
  // The chain reads its public list when transform runs, so a step added after construction takes
  // part and "x" gains "1", "2" and "3" in that order.
  chain.transformers.push_back(std::make_shared<Marker>("3"));
  const auto result = chain.transform({Message::user(std::string("x"))});
  EXPECT_EQ(result[0].contents, (std::vector<MessageContent>{std::string("x"), std::string("1"),
                                                             std::string("2"), std::string("3")}));
  std::vector<Message> messages = {Message::user(std::string("y"))};
  const Message* data = messages.data();
  // With no steps the chain hands back the very buffer it was given.
  EXPECT_EQ(InputTransformerChain({}).transform(std::move(messages)).data(), data);
  EXPECT_TRUE(InputTransformerChain::from_configs({}).transformers.empty());
  try {
    Delegating().transform({});
    // Reached only if the base transform returns instead of throwing, which would otherwise let
    // the test pass unnoticed.
    ADD_FAILURE();
  } catch (const morv_core::NotImplementedError& error) {
    EXPECT_STREQ(error.what(), "");
  }
}

TEST(InputTransformerConfig, EveryAcceptedForm) {
  const auto identity = InputTransformerConfig::from_config(std::string("identity"));
  EXPECT_EQ(identity.type, InputTransformerType::kIdentity);
  EXPECT_TRUE(identity.kwargs.empty());
  EXPECT_EQ(InputTransformerConfig::from_config(InputTransformerType::kFilterEmpty).type,
            InputTransformerType::kFilterEmpty);
  Kwargs mapping{{"type", "filter_empty"}};
  EXPECT_EQ(InputTransformerConfig::from_config(mapping).type, InputTransformerType::kFilterEmpty);
  // Reading the type must not remove it from the caller's mapping, which may be used again.
  EXPECT_TRUE(mapping.contains("type"));
  const auto record = InputTransformerConfig::filter_empty();
  EXPECT_EQ(InputTransformerConfig::from_config(record).type, InputTransformerType::kFilterEmpty);

  // Keys beside "type" become arguments as they stand. A nested "kwargs" is therefore not unpacked
  // but kept as an argument of that name, which build then refuses, even though its value is
  // empty.
  const auto nested =
      InputTransformerConfig::from_config(Kwargs{{"type", "identity"}, {"kwargs", Json::object()}});
  EXPECT_EQ(nested.kwargs.names(), (std::vector<std::string>{"kwargs"}));
  EXPECT_THROW(nested.build(), morv_core::TypeError);
}

// An empty mapping and one with another key give the same message, and an unknown name is already
// refused by from_config, before any build.
TEST(InputTransformerConfig, Errors) {
  const std::string missing = "Missing the 'type' key in the input transformer configuration.";
  EXPECT_EQ(morv_test::value_error_of([] { InputTransformerConfig::from_config(Kwargs{}); }),
            missing);
  EXPECT_EQ(morv_test::value_error_of([] {
              InputTransformerConfig::from_config(Kwargs{{"kind", "identity"}});
            }),
            missing);
  EXPECT_EQ(
      morv_test::value_error_of([] { InputTransformerConfig::from_config(std::string("trim")); }),
      "'trim' is not a valid InputTransformerType");
}

TEST(InputTransformerConfig, BuildAndBuilder) {
  const auto config = InputTransformerConfig::identity();
  // Both results live until the end of the statement, so different pointers mean that each build
  // makes a new transformer.
  EXPECT_NE(config.build(), config.build());
  EXPECT_NE(std::dynamic_pointer_cast<FilterEmptyInputTransformer>(
                InputTransformerConfig::filter_empty().build()),
            nullptr);
  EXPECT_NE(
      std::dynamic_pointer_cast<IdentityInputTransformer>(build_input_transformer("identity")),
      nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<IdentityInputTransformer>(
                build_input_transformer(InputTransformerType::kIdentity)),
            nullptr);
  EXPECT_EQ(morv_test::value_error_of([] { build_input_transformer("trim"); }),
            "Invalid input transformer type: 'trim'. Valid options: " + std::string(kValidOptions));
  // The filter takes no arguments, so an extra one is an error and is not silently dropped.
  EXPECT_THROW(build_input_transformer("filter_empty", Kwargs{{"x", 1}}), morv_core::TypeError);
  auto broken = InputTransformerConfig::identity();
  // A value outside the enum has no name to print, so the message shows the number 9 without
  // quotes.
  broken.type = static_cast<InputTransformerType>(9);
  EXPECT_EQ(morv_test::value_error_of([&] { broken.build(); }),
            "Invalid input transformer type: 9. Valid options: " + std::string(kValidOptions));
}

}  // namespace
}  // namespace morv_inference::input_transformer
