/*
 * Checks the requests the xAI invoker sends and the configurations it refuses. Each test builds an
 * invoker from options, arguments or the builder, runs a call against a local server that records
 * it, and compares the recorded call with the expected wire form. This covers tools, thinking,
 * response schemas, messages, the deadline and the authorization metadata. Where something is
 * refused, several tests also check that nothing was sent or that the invoker's earlier settings
 * are unchanged.
 */
#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "morv_inference/schema/message.hpp"
#include "morv_inference/schema/native_tool.hpp"
#include "tests/morv_inference/lm_invoker/xai/xai_support.hpp"

namespace {

using namespace xai_test;
using morv_inference::schema::LMTool;
using morv_inference::schema::Message;
using morv_inference::schema::NativeTool;
using morv_inference::schema::NativeToolType;

// The order of the schema's keys matters here: a test below compares the schema as serialized
// text, in which `type` stands before `properties`.
morv_core::Tool weather_tool() {
  return morv_core::Tool::from_sync(
      "get_weather", "Weather of a city",
      Json{{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}},
      [](const Json&) { return Json("sunny"); });
}

// The request the service received for one plain call of an invoker built
// with `options`.
Json sent_request(LMInvokerOptions options, const std::string& model = kModel) {
  morv_test::XaiServer server;
  // The reply only lets the call finish; its content is not looked at here.
  server.completion("xai/completions/text.json");
  auto invoker = invoker_for(server, std::move(options), model);
  morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
  return server.request(0);
}

TEST(XaiRequest, ClientParametersCarryTheRetryTimeoutAndNoChannelRetries) {
  morv_test::XaiServer server;
  XAIInvokerArgs args = args_for(server);
  // Two timeouts compete: 5 in the extra arguments and 12.5 in the retry configuration. The client
  // parameters below must show 12.5.
  args.model_kwargs["timeout"] = 5;
  LMInvokerOptions options;
  options.retry_config = Json{{"timeout", 12.5}};
  auto invoker = XAILMInvoker::create(kModel, args, std::move(options));
  // The key appears only as asterisks, while the metadata check further down shows that the real
  // one is what gets sent.
  EXPECT_EQ(invoker->client_params(),
            Json::parse(R"({"api_host": ")" + server.address() +
                        R"(", "timeout": 12.5, "channel_options": [["grpc.enable_retries", 0]],
                        "api_key": "**********"})"));
  EXPECT_FALSE(invoker->image_generation());

  // The timeout reaches each call as its deadline; the key as metadata.
  server.completion("xai/completions/text.json");
  morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
  const auto call = server.calls()[0];
  EXPECT_EQ(call.authorization, "Bearer xai-test-key");
  ASSERT_TRUE(call.deadline_seconds);
  // The lower bound rules out the 5 from `model_kwargs`. An exact comparison would not hold,
  // because the deadline is seen as the time left when the call arrives.
  EXPECT_GT(*call.deadline_seconds, 5.0);
  // The wire carries the timeout rounded up to its precision.
  EXPECT_LT(*call.deadline_seconds, 13.5);

  XAIInvokerArgs empty_key = args_for(server);
  empty_key.api_key = morv_core::SecretString("");
  EXPECT_FALSE(XAILMInvoker::create(kModel, empty_key)->client_params().contains("api_key"));
}

TEST(XaiRequest, ToolsNativeToolsThinkingAndSchemaShapeTheRequest) {
  struct Case {
    const char* name;
    std::vector<LMTool> tools;
    morv_inference::lm_invoker::ThinkingArg thinking = false;
    Json expected;  // the request's members besides messages, model and n
  };
  // `search_type` selects the tool and is not itself sent: "x_search" gives `x_search`, while
  // "news" still gives `web_search` with its domains. Code execution also adds an `include` entry
  // asking for its output. Thinking without an effort adds no field. In the last case the effort
  // "high" beats "low" from the extra arguments and goes out as `EFFORT_HIGH`, while `max_turns`
  // passes through untouched.
  const std::vector<Case> cases = {
      {"tool then code execution",
       {weather_tool(), NativeTool::code_interpreter()},
       false,
       Json::parse(R"({"tools": [{"function": {"name": "get_weather",
          "description": "Weather of a city",
          "parameters": "{\"type\": \"object\", \"properties\": {\"city\": {\"type\": \"string\"}}}"}},
          {"code_execution": {}}], "include": ["INCLUDE_OPTION_CODE_EXECUTION_CALL_OUTPUT"]})")},
      {"x search by its option alone",
       {NativeTool::web_search({{"search_type", "x_search"}})},
       false,
       Json::parse(R"({"tools": [{"x_search": {}}]})")},
      {"web search with its options",
       {NativeTool::web_search({{"search_type", "news"}, {"allowed_domains", {"x.ai"}}})},
       false,
       Json::parse(R"({"tools": [{"web_search": {"allowed_domains": ["x.ai"]}}]})")},
      {"thinking on without effort", {}, true, Json::object()},
      {"effort wins over the same extra argument",
       {},
       Json{{"effort", "high"}, {"kwargs", {{"reasoning_effort", "low"}, {"max_turns", 3}}}},
       Json::parse(R"({"reasoning_effort": "EFFORT_HIGH", "max_turns": 3})")},
  };
  for (const auto& c : cases) {
    LMInvokerOptions options;
    options.tools = c.tools;
    options.thinking = c.thinking;
    Json request = sent_request(std::move(options));
    request.erase("messages");
    request.erase("model");
    // `n` is checked and then removed, because the table does not list it although each request
    // carries it.
    EXPECT_EQ(request["n"], 1) << c.name;
    request.erase("n");
    // The wire's field order, whatever order the configuration was written in.
    Json expected = Json::object();
    // Rebuilds the expected object in the request's key order. A key that was sent but is not in
    // the table gets null, which makes the comparison below fail.
    for (const auto& key : request.items()) {
      expected[key.key()] = c.expected.value(key.key(), Json());
    }
    EXPECT_EQ(request, expected) << c.name;
    // The loop visits only keys that were sent, so an expected key missing from the request would
    // go unnoticed there. If `max_turns` were lost in the last case, the sizes 1 and 2 would
    // reveal it.
    EXPECT_EQ(request.size(), c.expected.size()) << c.name;
  }
}

TEST(XaiRequest, ResponseSchemaIsSentAsJsonSchemaTextAndRefusesTools) {
  LMInvokerOptions options;
  // The accented property name tests both directions: it has to be escaped in the schema that is
  // sent and matched again in the answer.
  options.response_schema =
      Json{{"title", "Answer"}, {"type", "object"}, {"properties", {{"é", {{"type", "integer"}}}}}};
  morv_test::XaiServer answering;
  // Wrapped in a lead-in and a fence, as models answer.
  answering.reply(Json::parse(R"({"outputs": [{"finish_reason": "REASON_STOP",
    "message": {"content": "Here:\n```json\n{\"\u00e9\": 42}\n```", "role": "ROLE_ASSISTANT"}}]})"));
  auto structured = invoker_for(answering, std::move(options));
  LMOutput output = morv_test::run(structured->invoke(LMInput(std::string("Hi"))));
  ASSERT_EQ(output.outputs.size(), 1u);
  EXPECT_EQ(output.to_json()["outputs"][0]["type"], "structured");
  // Only the JSON inside the fence is parsed, and the result is a single structured item with no
  // text item for the lead-in.
  EXPECT_EQ(output.to_json()["outputs"][0]["output"], (Json{{"é", 42}}));
  Json request = answering.request(0);
  EXPECT_EQ(request["response_format"],
            Json::parse(R"({"format_type": "FORMAT_TYPE_JSON_SCHEMA", "schema":
              "{\"title\": \"Answer\", \"type\": \"object\", \"properties\": {\"\\u00e9\": {\"type\": \"integer\"}}}"})"));

  // Refused whole: the invoker keeps what it had.
  morv_test::XaiServer server;
  LMInvokerOptions with_tools;
  with_tools.tools = std::vector<LMTool>{weather_tool()};
  auto invoker = invoker_for(server, std::move(with_tools));
  // A try block is used because the message is checked too; `ADD_FAILURE` covers the case where
  // nothing is thrown.
  try {
    invoker->set_response_schema(Json{{"title", "Answer"}, {"type", "object"}});
    ADD_FAILURE() << "a schema with tools was accepted";
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(), "The `response_schema` parameter is not compatible with `tools`.");
  }
  EXPECT_FALSE(invoker->response_schema());
  EXPECT_EQ(invoker->_tool_names(), (std::set<std::string>{"get_weather"}));
}

TEST(XaiRequest, ImageModelsCarryTheImageToolAndOthersRefuseIt) {
  morv_test::XaiServer server;
  // Set up before the invoker is built, since the warning is logged during construction.
  morv_core::LogCapture capture;
  LMInvokerOptions thinking;
  thinking.thinking = Json{{"effort", "high"}};
  auto image = invoker_for(server, std::move(thinking), "grok-2-image");
  EXPECT_TRUE(image->image_generation());
  EXPECT_TRUE(capture.contains(morv_core::LogLevel::kWarning,
                               "`NativeTool.image_generation()` must be passed"));
  // No tool was passed, yet the invoker holds one: for an image model it warns and adds the image
  // tool itself. The size is asserted first so that the index below is valid.
  ASSERT_EQ(image->native_tools().size(), 1u);
  EXPECT_EQ(image->native_tools()[0].type, NativeToolType::kImageGeneration);

  LMInvokerOptions with_image_tool;
  with_image_tool.tools = std::vector<LMTool>{NativeTool::image_generation()};
  try {
    // Uses the default chat model, and the refusal already comes from building the invoker,
    // without a call.
    invoker_for(server, std::move(with_image_tool));
    ADD_FAILURE() << "a chat model took the image tool";
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(), "The model 'grok-4' does not support image generation.");
  }
}

TEST(XaiRequest, MessagesBecomeTheServiceMessages) {
  using morv_inference::schema::Thinking;
  using morv_inference::schema::ToolCall;
  using morv_inference::schema::ToolResult;
  using morv_inference::schema::attachment::Attachment;
  using morv_inference::schema::attachment::UploadedAttachment;
  using morv_inference::schema::attachment::URLAttachment;
  morv_test::XaiServer server;
  server.completion("xai/completions/text.json");
  LMInvokerOptions options;
  options.tools = std::vector<LMTool>{weather_tool()};
  options.thinking = true;
  auto invoker = invoker_for(server, std::move(options));

  // These four bytes are enough, since the content is only encoded: they become `iVBORw==` inside
  // a data URL. The PDF below goes out as inline base64 file data with its name instead.
  auto png = std::make_shared<Attachment>(std::string("\x89PNG", 4), "a.png", "image/png", "png");
  auto pdf =
      std::make_shared<Attachment>(std::string("%PDF-1.7"), "a.pdf", "application/pdf", "pdf");
  // An uploaded file is sent by its id alone. Even with an image type set, it becomes a `file`
  // part and not an `image_url` part.
  auto uploaded = std::make_shared<UploadedAttachment>("file_7f3c2a9e",
                                                       morv_inference::schema::ModelProvider::kXAI);
  uploaded->mime_type = "image/png";
  // Links are passed on by URL, and their type decides the form: the PDF becomes a `file` part
  // with its type, the image an `image_url` part.
  auto linked_pdf = std::make_shared<URLAttachment>();
  linked_pdf->url = "https://example.com/paper.pdf";
  linked_pdf->mime_type = "application/pdf";
  auto linked_png = std::make_shared<URLAttachment>();
  linked_png->url = "https://example.com/cat.png";
  linked_png->mime_type = "image/png";
  Thinking thought;
  thought.thinking = "Paris is a city.";
  ToolCall call = ToolCall::create("call_1", "get_weather", {{"city", "Paris"}, {"unit", "C"}});
  // Six messages go in and six come out in the same order. The thought moves out of the content
  // into `reasoning_content`, and the call's arguments become JSON text. The tool result, given
  // inside a user message, turns into a `ROLE_TOOL` message tied to the call by `call_1`. An empty
  // tool result and an assistant turn holding only a thought both still carry one empty text part.
  std::vector<Message> messages = {
      Message::system("Be brief."),
      Message::user({std::string("Look"), png, pdf, uploaded, linked_pdf, linked_png}),
      Message::assistant({thought, std::string("Checking."), call}),
      Message::user({ToolResult::create("call_1", "")}),
      Message::assistant({thought}),
      Message::user("Thanks")};
  morv_test::run(invoker->invoke(LMInput(messages)));
  EXPECT_EQ(server.request(0)["messages"], Json::parse(R"([
    {"content": [{"text": "Be brief."}], "role": "ROLE_SYSTEM"},
    {"content": [{"text": "Look"},
                 {"image_url": {"image_url": "data:image/png;base64,iVBORw==", "detail": "DETAIL_AUTO"}},
                 {"file": {"data": "JVBERi0xLjc=", "filename": "a.pdf", "mime_type": "application/pdf"}},
                 {"file": {"file_id": "file_7f3c2a9e"}},
                 {"file": {"mime_type": "application/pdf", "url": "https://example.com/paper.pdf"}},
                 {"image_url": {"image_url": "https://example.com/cat.png", "detail": "DETAIL_AUTO"}}],
     "role": "ROLE_USER"},
    {"content": [{"text": "Checking."}], "role": "ROLE_ASSISTANT",
     "tool_calls": [{"id": "call_1", "type": "TOOL_CALL_TYPE_CLIENT_SIDE_TOOL",
                     "function": {"name": "get_weather", "arguments": "{\"city\": \"Paris\", \"unit\": \"C\"}"}}],
     "reasoning_content": "Paris is a city."},
    {"content": [{"text": ""}], "role": "ROLE_TOOL", "tool_call_id": "call_1"},
    {"content": [{"text": ""}], "role": "ROLE_ASSISTANT", "reasoning_content": "Paris is a city."},
    {"content": [{"text": "Thanks"}], "role": "ROLE_USER"}])"));
}

TEST(XaiRequest, ConfigurationNamingModelOrMessagesIsRefusedBeforeSending) {
  morv_test::XaiServer server;
  server.completion("xai/completions/text.json");
  auto invoker = invoker_for(server);
  EXPECT_THROW(morv_test::run(invoker->invoke(LMInput(std::string("Hi")), Json{{"model", "x"}})),
               std::exception);
  // Zero calls show that the exception comes from a local check and not from an answer of the
  // service.
  EXPECT_EQ(server.call_count(), 0u);
  // A hyperparameter reaches the request under its own name.
  morv_test::run(invoker->invoke(LMInput(std::string("Hi")), Json{{"temperature", 0.25}}));
  // The value 0.25 is exact in binary, so the comparison holds even if it passes through a
  // narrower floating-point type.
  EXPECT_EQ(server.request(0)["temperature"], 0.25);
}

TEST(XaiRequest, BuilderRowBuildsTheInvokerAndRejectsUnknownNames) {
  morv_test::XaiServer server;
  server.completion("xai/completions/text.json");
  morv_core::Kwargs config;
  // Points the built invoker at the local server, so the call below can be recorded.
  config.set("model_kwargs", Json{{"api_host", server.address()}});
  auto invoker =
      morv_inference::lm_invoker::build_lm_invoker("xai/grok-4", Json("xai-built"), config);
  EXPECT_EQ(invoker->class_name(), "XAILMInvoker");
  morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
  // The second argument of the builder is the API key, and it arrives as the bearer token.
  EXPECT_EQ(server.calls()[0].authorization, "Bearer xai-built");

  // A copy of the working configuration plus one extra name, so only `base_url` can be the cause
  // of the error.
  morv_core::Kwargs unknown = config;
  unknown.set("base_url", Json("https://api.x.ai"));
  EXPECT_THROW(morv_inference::lm_invoker::build_lm_invoker("xai/grok-4", Json("k"), unknown),
               morv_core::TypeError);
}

}  // namespace
