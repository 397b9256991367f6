#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "tests/morv_inference/lm_invoker/anthropic/anthropic_support.hpp"
#include "tests/support/run.hpp"

namespace {

using namespace anthropic_test;
using morv_inference::lm_invoker::internal::InvokerPeer;
using morv_inference::schema::LMInput;
using morv_inference::schema::LMTool;
using morv_inference::schema::Message;
using morv_inference::schema::NativeTool;
using morv_inference::schema::NativeToolType;
using morv_test::ProviderServer;

std::vector<LMTool> tools(std::initializer_list<LMTool> list) {
  return std::vector<LMTool>(list);
}

NativeTool skill(Json kwargs) {
  return NativeTool::create(NativeToolType::kSkill, morv_core::Kwargs::from_json(kwargs));
}

TEST(AnthropicRequest, DefaultRequestCarriesMaxTokensCacheControlAndTheFilesBeta) {
  ProviderServer server("");
  server.json("POST", "/v1/messages", "anthropic/messages/final_answer.json");
  auto invoker = invoker_for(server);
  EXPECT_EQ(invoker->model_id(), "anthropic/claude-sonnet-4-6");
  EXPECT_EQ(invoker->client_kwargs().dump(),
            R"({"api_key":"**********","timeout":30.0,"max_retries":0,"base_url":")" +
                server.base_url() + "\"}");
  EXPECT_EQ(invoker->default_config(), (Json{{"cache_control", {{"type", "ephemeral"}}}}));
  EXPECT_EQ(InvokerPeer::builtin_config(*invoker), (Json{{"betas", {"files-api-2025-04-14"}}}));

  std::vector<Message> messages = {Message::system("Be brief."), Message::user("Weather?")};
  morv_test::run(invoker->invoke(LMInput(messages)));
  auto request = server.last_request();
  EXPECT_EQ(request.target, "/v1/messages?beta=true");
  EXPECT_EQ(request.header("anthropic-beta"), "files-api-2025-04-14");
  EXPECT_EQ(request.header("x-api-key"), "sk-ant-test");
  EXPECT_EQ(request.body,
            R"({"model":"claude-sonnet-4-6","messages":[{"role":"user","content":[{"type":"text",)"
            R"("text":"Weather?"}]}],"system":"Be brief.","max_tokens":2048,)"
            R"("cache_control":{"type":"ephemeral"}})");
}

TEST(AnthropicRequest, ClientArgumentsTakeTheRetryTimeoutThenTheModelKeywords) {
  ProviderServer server("");
  LMInvokerOptions options;
  options.retry_config = Json{{"timeout", 60.0}};
  auto from_retry = invoker_for(server, std::move(options));
  EXPECT_EQ(from_retry->client_kwargs()["timeout"], 60.0);

  AnthropicInvokerArgs args;
  args.model_kwargs = {{"timeout", 5}, {"base_url", server.base_url()}};
  auto invoker = AnthropicLMInvoker::create(kModel, std::move(args));
  EXPECT_EQ(
      invoker->client_kwargs().dump(),
      R"({"api_key":null,"timeout":5,"max_retries":0,"base_url":")" + server.base_url() + "\"}");
}

TEST(AnthropicRequest, CallHyperparametersReplaceTheDefaultConfiguration) {
  ProviderServer server("");
  server.json("POST", "/v1/messages", "anthropic/messages/final_answer.json");
  LMInvokerOptions options;
  options.default_hyperparameters = Json::object();
  auto invoker = invoker_for(server, std::move(options));
  morv_test::run(invoker->invoke(LMInput(std::string("Hi")), Json{{"max_tokens", 300}}));
  EXPECT_EQ(server.last_request().body,
            R"({"model":"claude-sonnet-4-6","messages":[{"role":"user","content":[{"type":"text",)"
            R"("text":"Hi"}]}],"max_tokens":300})");
}

TEST(AnthropicRequest, ToolConfigurations) {
  ProviderServer server("");
  const Json code = {{"type", "code_execution_20250825"}, {"name", "code_execution"}};
  const Json web = {
      {"type", "web_search_20260209"}, {"name", "web_search"}, {"allowed_callers", {"direct"}}};
  const Json function = {{"name", "get_weather"},
                         {"description", "Weather of a city"},
                         {"input_schema", weather_tool().input_schema()}};
  struct Case {
    const char* name;
    std::vector<LMTool> tools;
    Json config;
  };
  const std::vector<Case> cases = {
      {"web search",
       tools({NativeTool::web_search()}),
       {{"tools", {web}}, {"betas", {"files-api-2025-04-14"}}}},
      {"web search keeps a given null",
       tools({NativeTool::web_search({{"allowed_callers", nullptr}, {"max_uses", 3}})}),
       {{"tools",
         {{{"type", "web_search_20260209"},
           {"name", "web_search"},
           {"allowed_callers", nullptr},
           {"max_uses", 3}}}},
        {"betas", {"files-api-2025-04-14"}}}},
      {"skill adds code execution",
       tools({skill({{"type", "anthropic"}, {"skill_id", " xlsx "}})}),
       {{"container",
         {{"skills", {{{"type", "anthropic"}, {"skill_id", " xlsx "}, {"version", "latest"}}}}}},
        {"tools", {code}},
        {"betas", {"files-api-2025-04-14", "skills-2025-10-02", "code-execution-2025-08-25"}}}},
      {"function, skill, web search",
       tools({weather_tool(), skill({{"type", "custom"}, {"skill_id", "s1"}, {"version", "3"}}),
              NativeTool::web_search()}),
       {{"container", {{"skills", {{{"type", "custom"}, {"skill_id", "s1"}, {"version", "3"}}}}}},
        {"tools", {function, web, code}},
        {"betas", {"files-api-2025-04-14", "skills-2025-10-02", "code-execution-2025-08-25"}}}},
      {"skill beside a code interpreter",
       tools({NativeTool::code_interpreter(), skill({{"type", "anthropic"}, {"skill_id", "pdf"}})}),
       {{"container",
         {{"skills", {{{"type", "anthropic"}, {"skill_id", "pdf"}, {"version", "latest"}}}}}},
        {"tools", {code}},
        {"betas", {"files-api-2025-04-14", "skills-2025-10-02", "code-execution-2025-08-25"}}}},
  };
  for (const auto& c : cases) {
    LMInvokerOptions options;
    options.tools = c.tools;
    auto invoker = invoker_for(server, std::move(options));
    EXPECT_EQ(InvokerPeer::builtin_config(*invoker), c.config) << c.name;
  }
}

TEST(AnthropicRequest, SkillRequestGoesOutWithContainerAndBetaHeader) {
  ProviderServer server("");
  server.json("POST", "/v1/messages", "anthropic/messages/final_answer.json");
  LMInvokerOptions options;
  options.tools = tools({skill({{"type", "anthropic"}, {"skill_id", "xlsx"}})});
  auto invoker = invoker_for(server, std::move(options));
  morv_test::run(invoker->invoke(LMInput(std::string("Make a sheet"))));
  auto request = server.last_request();
  EXPECT_EQ(request.header("anthropic-beta"),
            "files-api-2025-04-14,skills-2025-10-02,code-execution-2025-08-25");
  EXPECT_EQ(request.body,
            R"({"model":"claude-sonnet-4-6","messages":[{"role":"user","content":[{"type":"text",)"
            R"("text":"Make a sheet"}]}],"container":{"skills":[{"type":"anthropic",)"
            R"("skill_id":"xlsx","version":"latest"}]},"tools":[{"type":"code_execution_20250825",)"
            R"("name":"code_execution"}],"max_tokens":2048,"cache_control":{"type":"ephemeral"}})");
}

TEST(AnthropicRequest, InvalidConfigurationsFailWithTheirMessages) {
  ProviderServer server("");
  struct Case {
    const char* name;
    LMInvokerOptions options;
    std::string message;
  };
  std::vector<Case> cases;
  {
    LMInvokerOptions options;
    options.tools = tools({skill({{"type", "Anthropic"}, {"skill_id", "x"}})});
    cases.push_back({"skill type case", std::move(options),
                     "Invalid skill type 'Anthropic'. Must be one of: ['anthropic', 'custom']. Use "
                     "'anthropic' for Anthropic-published skills or 'custom' for your own "
                     "deployed skills."});
  }
  {
    LMInvokerOptions options;
    options.tools = tools({skill({{"type", "custom"}, {"skill_id", "  "}})});
    cases.push_back({"blank skill id", std::move(options),
                     "Skill id must be a non-empty value for skill tools."});
  }
  {
    LMInvokerOptions options;
    options.thinking = Json{{"kwargs", {{"type", "enabled"}, {"budget_tokens", 512}}}};
    cases.push_back({"small budget", std::move(options),
                     "The thinking `budget_tokens` must be greater than or equal to 1024."});
  }
  {
    LMInvokerOptions options;
    options.tools = tools({NativeTool::web_search()});
    options.response_schema = Json{{"title", "Answer"}, {"type", "object"}};
    cases.push_back({"schema with tools", std::move(options),
                     "The `response_schema` parameter is not compatible with `tools` or "
                     "`thinking`."});
  }
  for (auto& c : cases) {
    try {
      invoker_for(server, std::move(c.options));
      ADD_FAILURE() << c.name << ": no error";
    } catch (const morv_core::ValueError& error) {
      EXPECT_EQ(std::string(error.what()), c.message) << c.name;
    }
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(AnthropicRequest, FailedReconfigurationLeavesTheInvokerAsItWas) {
  ProviderServer server("");
  LMInvokerOptions options;
  options.tools = tools({skill({{"type", "anthropic"}, {"skill_id", "xlsx"}})});
  auto invoker = invoker_for(server, std::move(options));
  const Json config = InvokerPeer::builtin_config(*invoker);
  const auto native_count = invoker->native_tools().size();

  EXPECT_THROW(invoker->set_tools(tools({weather_tool(), skill({{"type", "other"}})})),
               morv_core::ValueError);
  EXPECT_THROW(invoker->set_response_schema(Json{{"title", "Answer"}, {"type", "object"}}),
               morv_core::ValueError);
  EXPECT_EQ(InvokerPeer::builtin_config(*invoker), config);
  EXPECT_EQ(invoker->native_tools().size(), native_count);
  EXPECT_TRUE(invoker->tools().empty());
  EXPECT_FALSE(invoker->response_schema());

  invoker->clear_tools();
  EXPECT_EQ(InvokerPeer::builtin_config(*invoker), (Json{{"betas", {"files-api-2025-04-14"}}}));
}

TEST(AnthropicRequest, StructuredOutputGoesThroughTheForcedTool) {
  ProviderServer server("");
  server.json("POST", "/v1/messages", "anthropic/messages/structured_answer.json");
  const Json schema = {
      {"title", "Answer"}, {"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}};
  LMInvokerOptions options;
  options.response_schema = schema;
  auto invoker = invoker_for(server, std::move(options));
  EXPECT_EQ(
      InvokerPeer::builtin_config(*invoker),
      (Json{{"tools", {{{"name", "Answer"}, {"description", "Answer"}, {"input_schema", schema}}}},
            {"tool_choice", {{"type", "tool"}, {"name", "Answer"}}},
            {"betas", {"files-api-2025-04-14"}}}));
  auto output = morv_test::run(invoker->invoke(LMInput(std::string("Weather in Paris?"))));
  ASSERT_TRUE(output.structured_output());
  EXPECT_EQ(std::get<Json>(*output.structured_output()),
            (Json{{"city", "Paris"}, {"temperature", 21}}));
  EXPECT_TRUE(output.tool_calls().empty());
}

TEST(AnthropicRequest, ThinkingTypeIsAskedOfTheModelOnTheFirstCallOnly) {
  ProviderServer server("");
  server.json("GET", "/v1/models/claude-sonnet-4-6", "anthropic/models/claude-sonnet-4-6.json");
  server.json("POST", "/v1/messages", "anthropic/messages/final_answer.json");
  LMInvokerOptions options;
  options.thinking = Json{{"effort", "high"}};
  auto invoker = invoker_for(server, std::move(options));
  // Construction makes no request: the caller's thread is never held.
  EXPECT_EQ(server.request_count(), 0u);

  morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
  morv_test::run(invoker->invoke(LMInput(std::string("Hi again"))));
  ASSERT_EQ(server.request_count(), 3u);
  EXPECT_EQ(server.requests()[0].target, "/v1/models/claude-sonnet-4-6");
  for (std::size_t i : {1u, 2u}) {
    Json body = Json::parse(server.body(i));
    EXPECT_EQ(body["thinking"], (Json{{"type", "adaptive"}, {"display", "summarized"}}));
    EXPECT_EQ(body["output_config"], (Json{{"effort", "high"}}));
  }
  EXPECT_EQ(invoker->thinking().kwargs, (Json{{"type", "adaptive"}, {"display", "summarized"}}));
}

TEST(AnthropicRequest, FailedThinkingLookupFallsBackToABudget) {
  ProviderServer server("");
  server.error("GET", "/v1/models/claude-sonnet-4-6", 404, "anthropic/errors/not_found_model.json");
  server.json("POST", "/v1/messages", "anthropic/messages/final_answer.json");
  LMInvokerOptions options;
  options.thinking = true;
  auto invoker = invoker_for(server, std::move(options));
  morv_core::LogCapture capture;
  morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
  EXPECT_EQ(capture.count(morv_core::LogLevel::kWarning,
                          "Failed to check model adaptive thinking support: Error code: 404"),
            1u);
  EXPECT_EQ(Json::parse(server.body(1))["thinking"],
            (Json{{"type", "enabled"}, {"budget_tokens", 1024}}));
}

TEST(AnthropicRequest, GivenThinkingTypeNeedsNoLookup) {
  ProviderServer server("");
  server.json("POST", "/v1/messages", "anthropic/messages/final_answer.json");
  LMInvokerOptions options;
  options.thinking = Json{{"kwargs", {{"type", "adaptive"}, {"display", "omitted"}}}};
  auto invoker = invoker_for(server, std::move(options));
  morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(Json::parse(server.body(0))["thinking"],
            (Json{{"type", "adaptive"}, {"display", "omitted"}}));
}

TEST(AnthropicRequest, AttachmentsBecomeTheSourcesTheApiTakes) {
  using morv_inference::schema::attachment::Attachment;
  using morv_inference::schema::attachment::UploadedAttachment;
  using morv_inference::schema::attachment::URLAttachment;
  ProviderServer server("");
  server.json("POST", "/v1/messages", "anthropic/messages/final_answer.json");
  auto invoker = invoker_for(server);

  auto png = std::make_shared<Attachment>(std::string("\x89PNG", 4), "a.png", "image/png", "png");
  auto pdf =
      std::make_shared<Attachment>(std::string("%PDF-1.7"), "a.pdf", "application/pdf", "pdf");
  auto notes =
      std::make_shared<Attachment>(std::string("line one\n"), "notes.txt", "text/plain", "txt");
  auto uploaded = std::make_shared<UploadedAttachment>(
      "file_011CNha8iCJcU1wXNR6q4V8w", morv_inference::schema::ModelProvider::kAnthropic);
  uploaded->mime_type = "application/pdf";
  auto linked = std::make_shared<URLAttachment>();
  linked->url = "https://example.com/paper.pdf";
  linked->mime_type = "application/pdf";
  std::vector<Message> messages = {
      Message::user({std::string("Read these"), png, pdf, notes, uploaded, linked})};
  morv_test::run(invoker->invoke(LMInput(messages)));
  Json content = Json::parse(server.body(0))["messages"][0]["content"];
  EXPECT_EQ(
      content[1],
      (Json{{"type", "image"},
            {"source", {{"type", "base64"}, {"media_type", "image/png"}, {"data", "iVBORw=="}}}}));
  EXPECT_EQ(content[2]["type"], "document");
  EXPECT_EQ(content[2]["source"]["data"], "JVBERi0xLjc=");
  // Plain text travels as a text source: the API refuses it as base64.
  EXPECT_EQ(
      content[3],
      (Json{{"type", "document"},
            {"source", {{"type", "text"}, {"media_type", "text/plain"}, {"data", "line one\n"}}}}));
  EXPECT_EQ(content[4],
            (Json{{"type", "document"},
                  {"source", {{"type", "file"}, {"file_id", "file_011CNha8iCJcU1wXNR6q4V8w"}}}}));
  EXPECT_EQ(content[5],
            (Json{{"type", "document"},
                  {"source", {{"type", "url"}, {"url", "https://example.com/paper.pdf"}}}}));

  auto odd = std::make_shared<Attachment>(std::string("x"), "x", "application/pdf/x", "");
  EXPECT_THROW(morv_test::run(invoker->invoke(LMInput(std::vector<Message>{Message::user({odd})}))),
               std::exception);
}

TEST(AnthropicRequest, PartsTheApiWouldRefuseAreLeftOut) {
  using morv_inference::schema::Thinking;
  using morv_inference::schema::ToolCall;
  using morv_inference::schema::ToolResult;
  ProviderServer server("");
  server.json("POST", "/v1/messages", "anthropic/messages/final_answer.json");
  auto invoker = invoker_for(server);
  Thinking foreign;  // another provider's reasoning: no signature to verify
  foreign.thinking = "I should look it up.";
  foreign.type = "reasoning";
  Thinking unsigned_thinking;
  unsigned_thinking.thinking = "Unsigned.";
  unsigned_thinking.type = "thinking";
  ToolCall call;
  call.id = "toolu_1";
  call.name = "get_weather";
  call.args = {{"city", "Paris"}};
  std::vector<Message> messages = {
      Message::user("Weather?"),
      Message::assistant({foreign, unsigned_thinking, std::string(""), call}),
      Message::user({ToolResult::create("toolu_1", "sunny")}), Message::assistant({foreign}),
      Message::user("Thanks")};
  morv_test::run(invoker->invoke(LMInput(messages)));
  EXPECT_EQ(
      Json::parse(server.body(0))["messages"].dump(),
      R"([{"role":"user","content":[{"type":"text","text":"Weather?"}]},)"
      R"({"role":"assistant","content":[{"type":"tool_use","id":"toolu_1","name":"get_weather",)"
      R"("input":{"city":"Paris"}}]},{"role":"user","content":[{"type":"tool_result",)"
      R"("tool_use_id":"toolu_1","content":"sunny"}]},)"
      R"({"role":"user","content":[{"type":"text","text":"Thanks"}]}])");
}

TEST(AnthropicRequest, BuilderRowBuildsTheInvokerAndRejectsUnknownNames) {
  ProviderServer server("");
  server.json("POST", "/v1/messages", "anthropic/messages/final_answer.json");
  morv_core::Kwargs config;
  config.set("model_kwargs", Json{{"base_url", server.base_url()}});
  auto invoker = morv_inference::lm_invoker::build_lm_invoker("anthropic/claude-sonnet-4-6",
                                                              Json("sk-ant-built"), config);
  EXPECT_EQ(invoker->class_name(), "AnthropicLMInvoker");
  auto output = morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
  EXPECT_EQ(output.text(), "It is 21 °C and sunny in Paris.");
  EXPECT_EQ(server.last_request().header("x-api-key"), "sk-ant-built");

  config.set("base_url", server.base_url());
  EXPECT_THROW(morv_inference::lm_invoker::build_lm_invoker("anthropic/claude-sonnet-4-6",
                                                            Json("sk"), config),
               morv_core::TypeError);
}

}  // namespace
