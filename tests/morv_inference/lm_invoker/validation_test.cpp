/*
 * Checks which messages and response schemas the invoker accepts, and the exact text of the errors
 * for those it refuses. Small helpers build attachments and messages, `failure` turns a validation
 * result into a string, and each test compares that string with the expected one. What an invoker
 * supports comes from the `Capabilities` given at creation, so the same message can pass in one
 * test and fail in another. Schema checks go through a static method and need no invoker.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "scripted_invoker.hpp"
#include "tests/support/error_message.hpp"

namespace {

using morv_core::Json;
using morv_inference::schema::AttachmentPtr;
using morv_inference::schema::AttachmentType;
using morv_inference::schema::Message;
using morv_inference::schema::MessageContent;
using morv_inference::schema::MessageRole;
using morv_inference::schema::Thinking;
using morv_inference::schema::ToolCall;
using morv_inference::schema::ToolResult;
using morv_inference::schema::attachment::Attachment;
using morv_inference::schema::attachment::UploadedAttachment;
using morv_inference::schema::attachment::URLAttachment;
using morv_test::Capabilities;
using morv_test::ScriptedInvoker;

// The payload and name are fixed because these tests vary only the MIME type, from which the
// attachment's kind is derived.
AttachmentPtr file(std::string mime_type) {
  return std::make_shared<Attachment>("data", "file", std::move(mime_type), "");
}

AttachmentPtr url(std::string mime_type) {
  auto attachment = std::make_shared<URLAttachment>();
  attachment->url = "https://example.com/file";
  attachment->mime_type = std::move(mime_type);
  return attachment;
}

// Sets role and contents directly, so a test can pair any role with any contents, including none.
Message message(MessageRole role, std::vector<MessageContent> contents) {
  Message built;
  built.role = role;
  built.contents = std::move(contents);
  return built;
}

// Returns the error text, or "" when the messages pass, so comparing with "" asserts success. Only
// `ValueError` is caught; any other exception escapes and fails the test.
std::string failure(const ScriptedInvoker& invoker, const std::vector<Message>& messages) {
  try {
    invoker._validate_messages(messages);
  } catch (const morv_core::ValueError& error) {
    return error.what();
  }
  return "";
}

TEST(MessageValidationTest, ReportsTheFirstProblemWithItsFixedMessage) {
  // Created without capabilities, so both attachment sets are empty and the kind errors end in
  // "Supported types: None."
  auto invoker = ScriptedInvoker::create("groq/model");
  const Message ok = Message::user("hi");
  // Kept in a variable because the expected text embeds its `repr()`.
  const Message empty = message(MessageRole::kUser, {});
  const Message two_system = message(MessageRole::kSystem, {"a", "b"});
  const ToolCall call = ToolCall::create("c1", "lookup", Json::object());

  struct Case {
    std::vector<Message> messages;
    std::string expected;
  };
  // The order of checks shows in the rows. An empty system message reports empty contents, not the
  // single-string rule. A lone tool call in a system message breaks that rule just as two strings
  // do. In the last row the image in the first message is reported before the bad system message
  // after it, so messages are checked in sequence rather than system messages first. A URL
  // attachment in the wrong role is named 'Attachment', like a file.
  const std::vector<Case> cases = {
      {{}, "Messages cannot be empty. Invalid messages: []"},
      {{ok, empty}, "Message contents cannot be empty. Invalid message: " + empty.repr()},
      {{message(MessageRole::kSystem, {})},
       "Message contents cannot be empty. Invalid message: " +
           message(MessageRole::kSystem, {}).repr()},
      {{two_system}, "System message must be a single string. Invalid system message: ['a', 'b']"},
      {{message(MessageRole::kSystem, {MessageContent(call)})},
       "System message must be a single string. Invalid system message: [" + call.repr() + "]"},
      {{message(MessageRole::kUser, {Thinking{}})},
       "'Thinking' is not supported in 'user' messages."},
      {{message(MessageRole::kUser, {call})}, "'ToolCall' is not supported in 'user' messages."},
      {{message(MessageRole::kAssistant, {ToolResult::create("c1", "x")})},
       "'ToolResult' is not supported in 'assistant' messages."},
      {{message(MessageRole::kAssistant, {file("image/png")})},
       "'Attachment' is not supported in 'assistant' messages."},
      {{message(MessageRole::kAssistant, {url("image/png")})},
       "'Attachment' is not supported in 'assistant' messages."},
      {{message(MessageRole::kUser, {AttachmentPtr()})},
       "Unsupported message content type: 'NoneType'."},
      {{message(MessageRole::kUser, {file("application/pdf")})},
       "Unsupported attachment type: document. Supported types: None."},
      {{message(MessageRole::kUser, {url("audio/mpeg")})},
       "Unsupported URL attachment type: audio. Supported types: None."},
      {{message(MessageRole::kUser,
                {std::make_shared<UploadedAttachment>("file-1", std::string("openai"))})},
       "Uploaded attachment with provider type 'openai' is not supported by 'ScriptedInvoker'."},
      {{message(MessageRole::kUser, {file("image/png")}), two_system},
       "Unsupported attachment type: image. Supported types: None."},
  };
  for (const Case& test : cases) {
    // The expected text is also streamed as the failure note, which identifies the row that went
    // wrong.
    EXPECT_EQ(failure(*invoker, test.messages), test.expected) << test.expected;
  }
}

TEST(MessageValidationTest, AcceptsContentsInTheirRolesWhereverTheSystemMessageStands) {
  auto invoker = ScriptedInvoker::create("groq/model");
  // The system message stands second on purpose, since validation does not require it to come
  // first. The uploaded file names "groq", the provider in "groq/model", and passes although this
  // invoker supports no attachment kinds.
  const std::vector<Message> messages = {
      Message::user("hi"), Message::system("be brief"),
      message(MessageRole::kAssistant, {Thinking{}, ToolCall::create("c", "t", Json::object())}),
      message(MessageRole::kUser, {ToolResult::create("c", "out")}),
      // An uploaded file of the invoker's own provider passes whatever its kind.
      message(MessageRole::kUser,
              {std::make_shared<UploadedAttachment>("f", std::string("groq"))})};
  EXPECT_EQ(failure(*invoker, messages), "");
}

// Both `text/plain` and `application/pdf` count as documents, while `audio/mpeg` takes its kind
// from the part before the slash. An unknown main type such as `font` is reported as it stands.
TEST(MessageValidationTest, AttachmentKindsFollowTheMimeTypeAndTheClassSets) {
  Capabilities capabilities;
  capabilities.attachments = {AttachmentType::kDocument, AttachmentType::kImage};
  // Narrower than the file set, so a PDF passes as a file but fails as a URL: the two sets are
  // checked independently.
  capabilities.url_attachments = {AttachmentType::kImage};
  auto invoker = ScriptedInvoker::create("groq/model", {}, capabilities);

  EXPECT_EQ(failure(*invoker, {Message::user(file("text/plain"))}), "");
  EXPECT_EQ(failure(*invoker, {Message::user(file("application/pdf"))}), "");
  EXPECT_EQ(failure(*invoker, {Message::user(file("audio/mpeg"))}),
            "Unsupported attachment type: audio. Supported types: document, image.");
  EXPECT_EQ(failure(*invoker, {Message::user(url("application/pdf"))}),
            "Unsupported URL attachment type: document. Supported types: image.");
  EXPECT_EQ(failure(*invoker, {Message::user(file("font/woff2"))}),
            "Unsupported attachment type: font. Supported types: document, image.");
  // A misplaced attachment reports the role, not its kind.
  EXPECT_EQ(failure(*invoker, {message(MessageRole::kAssistant, {file("audio/mpeg")})}),
            "'Attachment' is not supported in 'assistant' messages.");
  // Another provider's uploaded file fails even when its kind would pass.
  auto uploaded = std::make_shared<UploadedAttachment>("f", std::string("openai"));
  // An image would be allowed here, so the refusal can only come from the provider, "openai"
  // against "groq".
  uploaded->mime_type = "image/png";
  EXPECT_NE(failure(*invoker, {Message::user(uploaded)}), "");
}

TEST(MessageValidationTest, AssistantAttachmentsNeedTheClassFlag) {
  Capabilities capabilities;
  capabilities.attachments = {AttachmentType::kImage};
  // The flag lifts only the role restriction. The kind is still looked up in `attachments`, which
  // is why image is listed as well.
  capabilities.assistant_attachments = true;
  auto invoker = ScriptedInvoker::create("groq/model", {}, capabilities);
  EXPECT_EQ(failure(*invoker, {message(MessageRole::kAssistant, {file("image/png")})}), "");
}

// A MIME type must split at the slash into exactly two parts. "" gives one and "image/png/x" gives
// three, so both fail even though images are supported. The messages follow the wording of
// Python's unpacking errors.
TEST(MessageValidationTest, MimeTypesThatDoNotSplitInTwoFail) {
  Capabilities capabilities;
  capabilities.attachments = {AttachmentType::kImage};
  auto invoker = ScriptedInvoker::create("groq/model", {}, capabilities);
  EXPECT_EQ(failure(*invoker, {Message::user(file(""))}),
            "not enough values to unpack (expected 2, got 1)");
  EXPECT_EQ(failure(*invoker, {Message::user(file("image/png/x"))}),
            "too many values to unpack (expected 2)");
}

TEST(ResponseSchemaValidationTest, AcceptsValidSchemasAndRejectsTheRestWithTheirMessages) {
  using morv_inference::lm_invoker::BaseLMInvoker;
  // No schema at all is valid, since a response schema is optional.
  EXPECT_NO_THROW(ScriptedInvoker::_validate_response_schema(std::nullopt));
  // Covers nested places where a schema may stand: a property with `anyOf`, and a `$defs` entry
  // whose `type` is a list instead of a single name.
  EXPECT_NO_THROW(ScriptedInvoker::_validate_response_schema(
      Json{{"type", "object"},
           {"properties", {{"a", {{"anyOf", {{{"type", "string"}}, {{"type", "null"}}}}}}}},
           {"required", {"a"}},
           {"$defs", {{"X", {{"type", {"integer", "null"}}, {"minimum", 0}}}}}}));

  struct Case {
    Json schema;
    std::string expected;
  };
  // Most rows are objects that break one JSON Schema rule each: an unknown or non-string type,
  // `required` that is not a list or repeats a name, a negative length, an empty `anyOf`, or
  // `items` that is neither object nor boolean. The last two rows are not objects at all, so they
  // get the general message without the "Invalid response schema" prefix.
  const std::vector<Case> cases = {
      {Json{{"type", "strng"}},
       "Invalid response schema: 'strng' is not valid under any of the "
       "given schemas"},
      {Json{{"properties", {{"a", {{"type", 3}}}}}},
       "Invalid response schema: 3 is not valid under any of the given schemas"},
      {Json{{"required", "a"}}, "Invalid response schema: 'a' is not of type 'array'"},
      {Json{{"required", {"a", "a"}}},
       "Invalid response schema: ['a', 'a'] has non-unique elements"},
      {Json{{"minLength", -1}}, "Invalid response schema: -1 is less than the minimum of 0"},
      {Json{{"anyOf", Json::array()}}, "Invalid response schema: [] should be non-empty"},
      {Json{{"items", 5}}, "Invalid response schema: 5 is not of type 'object', 'boolean'"},
      {Json("a string"),
       "The response schema must be either a valid JSON schema or a valid record class."},
      {Json::array(),
       "The response schema must be either a valid JSON schema or a valid record class."},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(
        morv_test::value_error_of([&] { ScriptedInvoker::_validate_response_schema(test.schema); }),
        test.expected);
  }
}

}  // namespace
