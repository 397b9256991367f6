/*
 * Checks how messages, attachments, tools and call arguments are turned into the JSON of the chat
 * completions format, without sending anything. Message tests go through FormattingProbe, which
 * opens the invoker's formatting hook, and wire, which dumps the result to text. The configuration
 * tests call the helper functions in the chat namespace directly. Most expectations are compared
 * as text, so a change in member order breaks them just as a change in a value does.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morv_inference/lm_invoker/internal/openai_chat_completions/request.hpp"
#include "morv_inference/lm_invoker/openai_chat_completions_lm_invoker.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "morv_inference/schema/message.hpp"

namespace {

namespace chat = morv_inference::lm_invoker::internal::openai_chat_completions;
using morv_core::Json;
using morv_inference::schema::Message;
using morv_inference::schema::MessageRole;
using morv_inference::schema::Thinking;
using morv_inference::schema::ToolCall;
using morv_inference::schema::ToolResult;
using morv_inference::schema::attachment::Attachment;
using morv_inference::schema::attachment::URLAttachment;

// Sets the text only; other members keep their defaults.
Thinking thinking(std::string text) {
  Thinking value;
  value.thinking = std::move(text);
  return value;
}

// Reaches the invoker's formatting hook, which goes through the base
// invoker's content dispatcher.
class FormattingProbe : public morv_inference::lm_invoker::OpenAIChatCompletionsLMInvoker {
 public:
  // Gives back the formatted messages as Json. Errors from formatting reach the caller, which the
  // malformed MIME type check depends on.
  static Json format(const std::vector<Message>& messages) {
    // Built on the first call and then shared by all later ones, which works because the tests
    // change nothing on it. The key and the model name are fillers, as no request is made.
    static const auto probe = [] {
      morv_inference::lm_invoker::OpenAIChatCompletionsArgs args;
      args.api_key = morv_core::SecretString("k");
      morv_inference::schema::ModelId id;
      id.provider = morv_inference::schema::ModelProvider::kOpenAIChatCompletions;
      id.name = "m";
      return initialized(std::shared_ptr<FormattingProbe>(new FormattingProbe(id, args, {})));
    }();
    return probe->_format_messages(messages);
  }

 private:
  using OpenAIChatCompletionsLMInvoker::OpenAIChatCompletionsLMInvoker;
};

// Text rather than Json is compared, so that member order and escaping are checked too.
std::string wire(const std::vector<Message>& messages) {
  return FormattingProbe::format(messages).dump();
}

// One wire message per message, in order, except that every tool result is a
// "tool" message of its own and nothing of a message is dropped.
TEST(ChatCompletionsFormatting, MessagesBecomeWireMessages) {
  struct Case {
    // Used only to tell which case failed.
    std::string name;
    std::vector<Message> messages;
    std::string expected;
  };
  // User and system contents are lists of parts, while an assistant's content is one string with
  // its texts joined by a newline. Tool call arguments are a JSON text inside the JSON: the ü of
  // Zürich is escaped to ASCII in the inner text, and its backslash is escaped again in the outer
  // one. In the last case the tool results move ahead of the text although the text was given
  // first, so that they directly follow the calls they answer.
  const std::vector<Case> cases = {
      {"user text is a list of parts",
       {Message::create(MessageRole::kUser, {std::string("Hi")})},
       R"([{"role":"user","content":[{"type":"text","text":"Hi"}]}])"},
      {"system and user keep their order",
       {Message::create(MessageRole::kSystem, {std::string("Be brief")}),
        Message::create(MessageRole::kUser, {std::string("Hi")}),
        Message::create(MessageRole::kAssistant, {std::string("Hello")})},
       R"([{"role":"system","content":[{"type":"text","text":"Be brief"}]},)"
       R"({"role":"user","content":[{"type":"text","text":"Hi"}]},)"
       R"({"role":"assistant","content":"Hello"}])"},
      {"assistant texts are joined",
       {Message::create(MessageRole::kAssistant, {std::string("One."), std::string("Two.")})},
       R"([{"role":"assistant","content":"One.\nTwo."}])"},
      {"assistant tool calls only",
       {Message::create(MessageRole::kAssistant,
                        {ToolCall::create("c1", "get_time", Json::object()),
                         ToolCall::create("c2", "get_weather", {{"city", "Zürich"}})})},
       R"([{"role":"assistant","content":"","tool_calls":[)"
       R"({"id":"c1","type":"function","function":{"name":"get_time","arguments":"{}"}},)"
       R"({"id":"c2","type":"function","function":{"name":"get_weather","arguments":"{\"city\": \"Z\\u00fcrich\"}"}}]}])"},
      {"assistant thinkings are joined, empty ones skipped",
       {Message::create(MessageRole::kAssistant, {thinking(""), thinking("First."),
                                                  std::string("Answer"), thinking("Then.")})},
       R"([{"role":"assistant","content":"Answer","reasoning_content":"First.\nThen."}])"},
      {"tool results each get a tool message, the rest follows",
       {Message::create(MessageRole::kUser,
                        {std::string("Both done?"), ToolResult::create("c1", "12:00"),
                         ToolResult::create("c2", "sunny")})},
       R"([{"role":"tool","tool_call_id":"c1","content":"12:00"},)"
       R"({"role":"tool","tool_call_id":"c2","content":"sunny"},)"
       R"({"role":"user","content":[{"type":"text","text":"Both done?"}]}])"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wire(c.messages), c.expected) << c.name;
  }
}

TEST(ChatCompletionsFormatting, AttachmentsBecomeParts) {
  // Four bytes, 89 50 4E 47 in hex, which give "iVBORw==" in base64; the expected strings below
  // are derived from these short contents in the same way.
  auto image = std::make_shared<Attachment>("\x89PNG", "cat.png", "image/png", "png");
  auto audio = std::make_shared<Attachment>("RIFFdata", "hello.wav", "audio/wav", "wav");
  auto video = std::make_shared<Attachment>("vid", "clip.mp4", "video/mp4", "mp4");
  auto document = std::make_shared<Attachment>("%PDF-1.4", "paper.pdf", "application/pdf", "pdf");
  // Attachments given by URL have no content to encode; the MIME type decides which kind of part
  // they become.
  URLAttachment::Args image_url;
  image_url.url = "https://example.com/cat.png";
  image_url.mime_type = "image/png";
  URLAttachment::Args video_url;
  // The query string must survive, since the link is passed on exactly as given.
  video_url.url = "https://example.com/clip.mp4?t=1";
  video_url.mime_type = "video/mp4";
  std::vector<Message> messages = {Message::create(
      MessageRole::kUser, {image, audio, video, document, URLAttachment::create(image_url),
                           URLAttachment::create(video_url)})};
  // The parts keep the order of the attachments. Inline images, videos and documents are sent as
  // data URLs, and a document also carries its filename. Audio differs: its base64 stands alone,
  // with the format "wav" beside it.
  EXPECT_EQ(
      wire(messages),
      R"([{"role":"user","content":[)"
      R"({"type":"image_url","image_url":{"url":"data:image/png;base64,iVBORw=="}},)"
      R"({"type":"input_audio","input_audio":{"data":"UklGRmRhdGE=","format":"wav"}},)"
      R"({"type":"video_url","video_url":{"url":"data:video/mp4;base64,dmlk"}},)"
      R"({"type":"file","file":{"file_data":"data:application/pdf;base64,JVBERi0xLjQ=","filename":"paper.pdf"}},)"
      R"({"type":"image_url","image_url":{"url":"https://example.com/cat.png"}},)"
      R"({"type":"video_url","video_url":{"url":"https://example.com/clip.mp4?t=1"}}]}])");

  // A MIME type with a second slash is malformed, and formatting throws instead of sending a part
  // of an unclear kind.
  auto odd = std::make_shared<Attachment>("x", "x.bin", "application/x/y", "bin");
  EXPECT_THROW(FormattingProbe::format({Message::create(MessageRole::kUser, {odd})}),
               morv_core::ValueError);
}

TEST(ChatCompletionsFormatting, BuiltInConfiguration) {
  using morv_inference::schema::ThinkingConfig;
  // The schema has a null type inside anyOf and a null default, details that would be lost if the
  // schema were simplified or its nulls removed on the way.
  morv_core::Tool tool(
      "lookup", std::nullopt,
      Json::parse(
          R"({"type":"object","properties":{"q":{"anyOf":[{"type":"string"},{"type":"null"}],"default":null}}})"),
      [](const Json&) -> boost::asio::awaitable<Json> { co_return nullptr; });
  // With nothing to configure the result is an empty object, not one with empty members.
  EXPECT_EQ(chat::build_config({}, std::nullopt, ThinkingConfig::create(false)), Json::object());
  // Thinking that is merely enabled, with no effort given, adds nothing here. The explicit switch
  // in each request is particular to the DeepSeek invoker.
  EXPECT_EQ(chat::build_config({}, std::nullopt, ThinkingConfig::create(true)), Json::object());
  // The tool's schema goes out untouched, and a tool without a description
  // sends none rather than null.
  EXPECT_EQ(
      chat::build_config({tool}, std::nullopt, ThinkingConfig::create(false)).dump(),
      R"({"tools":[{"type":"function","function":{"name":"lookup","parameters":)"
      R"({"type":"object","properties":{"q":{"anyOf":[{"type":"string"},{"type":"null"}],"default":null}}}}}]})");
  // The format needs a name for the schema, and "response" stands in when the schema has no title.
  auto untitled = chat::format_response_schema(
      morv_inference::schema::ResponseSchema(Json::parse(R"({"type":"object","properties":{}})")));
  EXPECT_EQ(untitled["json_schema"]["name"], "response");
}

TEST(ChatCompletionsFormatting, StreamedCallsAlwaysAskForUsage) {
  // Collects the name and value pairs into one object in their given order, so that they can be
  // compared as a dump or looked up by name.
  auto names = [](const platform::openai::ChatArguments& arguments) {
    Json out = Json::object();
    for (const auto& [name, value] : arguments)
      out[name] = value;
    return out;
  };
  // The configuration follows the fixed members model, messages and stream. Without streaming no
  // stream_options are added.
  auto plain = names(chat::build_arguments("m", Json::array(), false, {{"temperature", 0}}));
  EXPECT_EQ(plain.dump(), R"({"model":"m","messages":[],"stream":false,"temperature":0})");
  // The caller already has stream_options of its own. The request for usage is merged into them,
  // because replacing them would lose the caller's setting and leaving them alone would lose the
  // token counts.
  auto streamed = names(chat::build_arguments(
      "m", Json::array(), true, {{"stream_options", {{"include_obfuscation", false}}}}));
  EXPECT_EQ(streamed["stream_options"].dump(),
            R"({"include_obfuscation":false,"include_usage":true})");
}

}  // namespace
