// The default invoker writes common requests straight to text; any other
// class builds the request tree. Both must put the same request on the wire,
// byte for byte, and fail the same way.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/internal/anthropic/request_writer.hpp"
#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "tests/morv_inference/lm_invoker/anthropic/anthropic_support.hpp"
#include "tests/support/run.hpp"

namespace anthropic_written_test {

using namespace anthropic_test;
using morv_inference::lm_invoker::internal::InvokerPeer;
using morv_inference::lm_invoker::internal::anthropic::write_request;
using morv_inference::schema::LMInput;
using morv_inference::schema::LMTool;
using morv_inference::schema::Message;
using morv_inference::schema::ModelId;
using morv_inference::schema::ModelProvider;
using morv_inference::schema::NativeTool;
using morv_inference::schema::NativeToolType;
using morv_inference::schema::ToolCall;
using morv_inference::schema::ToolResult;
using morv_test::ProviderServer;

constexpr const char* kAnswer = "anthropic/messages/final_answer.json";
constexpr const char* kStream = "anthropic/streams/text_tool_use.sse";

ModelId written_test_model_id() {
  return ModelId{ModelProvider::kAnthropic, kModel, std::nullopt};
}

// Another class that changes nothing: its requests take the tree path.
class TreeAnthropicInvoker : public AnthropicLMInvoker {
 public:
  static std::shared_ptr<AnthropicLMInvoker> at(const ProviderServer& server,
                                                LMInvokerOptions options) {
    return initialized(std::shared_ptr<AnthropicLMInvoker>(
        new TreeAnthropicInvoker(written_test_model_id(), args_for(server), std::move(options))));
  }

 protected:
  using AnthropicLMInvoker::AnthropicLMInvoker;
};

// Takes the written path as the default class does, and counts the calls
// that formatted their messages into a tree instead.
class ProbedAnthropicInvoker : public AnthropicLMInvoker {
 public:
  static std::shared_ptr<ProbedAnthropicInvoker> at(const ProviderServer& server,
                                                    LMInvokerOptions options) {
    return initialized(std::shared_ptr<ProbedAnthropicInvoker>(
        new ProbedAnthropicInvoker(written_test_model_id(), args_for(server), std::move(options))));
  }
  int formatted() const { return formatted_; }

 protected:
  using AnthropicLMInvoker::AnthropicLMInvoker;
  Json _format_messages(const std::vector<Message>& messages) const override {
    ++formatted_;
    return AnthropicLMInvoker::_format_messages(messages);
  }
  const std::type_info& _request_steps_class() const override {
    return typeid(ProbedAnthropicInvoker);
  }

 private:
  mutable int formatted_ = 0;
};

// What one call put on the wire, or how it failed.
struct Sent {
  std::string error;
  std::string target;
  std::string beta;
  std::string content_type;
  std::string accept;
  std::string body;
};

Sent send_once(AnthropicLMInvoker& invoker, const ProviderServer& server, const LMInput& input,
               const std::optional<Json>& config, bool stream) {
  const std::size_t before = server.request_count();
  Sent sent;
  try {
    if (stream) {
      auto collector = std::make_shared<morv_core::CollectingEventHandler>();
      morv_test::run(invoker.invoke(input, config, morv_core::EventEmitter({collector})));
    } else {
      morv_test::run(invoker.invoke(input, config));
    }
  } catch (const morv_inference::exceptions::BaseInvokerError& error) {
    // The verbose form names the cause the error wraps.
    sent.error = error.verbose();
  } catch (const std::exception& error) {
    sent.error = morv_core::exception_type_name(error) + ": " + error.what();
  }
  if (server.request_count() > before) {
    auto request = server.last_request();
    sent.target = request.target;
    sent.beta = request.header("anthropic-beta").value_or("<none>");
    sent.content_type = request.header("content-type").value_or("<none>");
    sent.accept = request.header("accept").value_or("<none>");
    sent.body = request.body;
  }
  return sent;
}

void expect_same(const Sent& written, const Sent& tree, const std::string& name) {
  EXPECT_EQ(written.error, tree.error) << name;
  EXPECT_EQ(written.target, tree.target) << name;
  EXPECT_EQ(written.beta, tree.beta) << name;
  EXPECT_EQ(written.content_type, tree.content_type) << name;
  EXPECT_EQ(written.accept, tree.accept) << name;
  EXPECT_EQ(written.body, tree.body) << name;
}

LMInvokerOptions with_tools(std::initializer_list<LMTool> list) {
  LMInvokerOptions options;
  options.tools = std::vector<LMTool>(list);
  return options;
}

LMInvokerOptions with_thinking(Json thinking) {
  LMInvokerOptions options;
  options.thinking = std::move(thinking);
  return options;
}

LMInvokerOptions with_schema(Json schema) {
  LMInvokerOptions options;
  options.response_schema = std::move(schema);
  return options;
}

LMInput messages(std::vector<Message> list) {
  return LMInput(std::move(list));
}

struct Case {
  std::string name;
  LMInput input;
  std::optional<Json> config = std::nullopt;
  LMInvokerOptions options = {};
  bool stream = false;
  // Whether the default class writes the text itself.
  bool written = true;
  std::string answer = kAnswer;
};

std::vector<Case> cases() {
  auto png = std::make_shared<morv_inference::schema::attachment::Attachment>(
      std::string("\x89PNG", 4), "a.png", "image/png", "png");
  ToolCall call;
  call.id = "toolu_1";
  call.name = "get_weather";
  call.args = {{"city", "Paris"}};
  ToolCall odd_args = call;
  odd_args.id = "toolu_2";
  odd_args.args = {{"query", "\"Zürich\"\n"}, {"days", {1, 2.5, nullptr, true}}};
  ToolCall not_utf8 = call;
  not_utf8.args = {{"city", "\xff"}};
  using morv_inference::schema::Thinking;
  const Thinking signed_thinking{"th_1", "Look it up.", "thinking", "sig"};
  const Thinking redacted{"", "", "redacted_thinking", "ENCRYPTED=="};
  const Thinking unsigned_thinking{"", "Unsigned.", "thinking", ""};
  const Thinking foreign{"", "Another provider's.", "reasoning", "opaque"};
  const std::string escapes =
      "Grüße aus 東京 😀 \"quoted\" back\\slash /\nnew\ttab\r\b\f \x01\x1f\x7f </script> \u2028";
  const Json schema = {{"title", "Answer"},
                       {"type", "object"},
                       {"properties", {{"city", {{"type", "string"}}}}},
                       {"required", {"city"}}};
  return {
      {"one user text", LMInput(std::string("Hi"))},
      {"system and user", messages({Message::system("Be brief."), Message::user("Weather?")})},
      {"several turns", messages({Message::user("Hi"), Message::assistant("Hello! How can I help?"),
                                  Message::user("Weather in Paris?"), Message::assistant("Sunny."),
                                  Message::user("Thanks")})},
      {"empty texts are left out, and a message of them",
       messages({Message::user({std::string(""), std::string("Hi"), std::string("")}),
                 Message::assistant({std::string("")}), Message::user("Again")})},
      {"no message with content", messages({Message::user({std::string("")})})},
      {"escaped and non-ASCII text", messages({Message::system(escapes), Message::user(escapes)})},
      {"call configuration", LMInput(std::string("Hi")),
       Json{{"temperature", 0.7},
            {"top_p", 1e-7},
            {"top_k", 40},
            {"max_tokens", 300},
            {"stop_sequences", {"\n\nHuman:", "é"}},
            {"metadata", {{"user_id", "u-1"}}},
            {"cache_control", nullptr}}},
      {"the call's betas", LMInput(std::string("Hi")), Json{{"betas", {"a-beta", "b-beta"}}}},
      {"no betas", LMInput(std::string("Hi")), Json{{"betas", nullptr}}},
      {"streamed", LMInput(std::string("Hi")), std::nullopt, {}, true},
      {"streamed with system and configuration",
       messages({Message::system("Be brief."), Message::user("Hi")}),
       Json{{"temperature", 0}},
       {},
       true},
      {"function tool", LMInput(std::string("Weather?")), std::nullopt,
       with_tools({weather_tool()})},
      {"skill and web search", LMInput(std::string("Sheet")), std::nullopt,
       with_tools({NativeTool::create(
                       NativeToolType::kSkill,
                       morv_core::Kwargs::from_json({{"type", "anthropic"}, {"skill_id", "xlsx"}})),
                   NativeTool::web_search()})},
      {"response schema", LMInput(std::string("Weather?")), std::nullopt, with_schema(schema),
       false, true, "anthropic/messages/structured_answer.json"},
      {"thinking of a given type", LMInput(std::string("Hi")), std::nullopt,
       with_thinking(
           Json{{"kwargs", {{"type", "enabled"}, {"budget_tokens", 2048}}}, {"effort", "high"}})},
      {"streamed with thinking", LMInput(std::string("Hi")), std::nullopt,
       with_thinking(Json{{"kwargs", {{"type", "adaptive"}}}}), true},
      {"tool calls and results",
       messages({Message::user("Weather?"),
                 Message::assistant({std::string("Checking."), call, odd_args}),
                 Message::user({ToolResult::create("toolu_1", "21 °C\n\"sunny\""),
                                ToolResult::create("toolu_2", "")}),
                 Message::user("Thanks")})},
      {"thinking records, the unverifiable left out",
       messages({Message::user("Hi"),
                 Message::assistant(
                     {signed_thinking, redacted, unsigned_thinking, foreign, std::string("Hello")}),
                 Message::assistant({unsigned_thinking, foreign}), Message::user("Go on")})},
      {"streamed tool result",
       messages({Message::user("Weather?"), Message::assistant({call}),
                 Message::user({ToolResult::create("toolu_1", "sunny")})}),
       std::nullopt,
       {},
       true},
      // Left to the tree.
      {"tool arguments not UTF-8",
       messages({Message::assistant({not_utf8})}),
       std::nullopt,
       {},
       false,
       false},
      {"attachment",
       messages({Message::user({std::string("Look"), png})}),
       std::nullopt,
       {},
       false,
       false},
      {"extra headers",
       LMInput(std::string("Hi")),
       Json{{"extra_headers", {{"x-trace", "1"}}}},
       {},
       false,
       false},
      {"extra query",
       LMInput(std::string("Hi")),
       Json{{"extra_query", {{"debug", "1"}}}},
       {},
       false,
       false},
      {"extra body",
       LMInput(std::string("Hi")),
       Json{{"extra_body", {{"model", "other"}}}},
       {},
       false,
       false},
      {"timeout", LMInput(std::string("Hi")), Json{{"timeout", 30}}, {}, true, false},
      {"model in the configuration",
       LMInput(std::string("Hi")),
       Json{{"model", "x"}},
       {},
       false,
       false},
      {"messages in the configuration",
       LMInput(std::string("Hi")),
       Json{{"messages", Json::array()}},
       {},
       false,
       false},
      {"stream in the configuration",
       LMInput(std::string("Hi")),
       Json{{"stream", true}},
       {},
       true,
       false},
      {"betas not a list", LMInput(std::string("Hi")), Json{{"betas", "a-beta"}}, {}, false, false},
      {"a beta not a text", LMInput(std::string("Hi")), Json{{"betas", {1}}}, {}, false, false},
      {"text not UTF-8", LMInput(std::string("caf\xe9")), std::nullopt, {}, false, false},
      {"system not UTF-8",
       messages({Message::system("\xff"), Message::user("Hi")}),
       std::nullopt,
       {},
       false,
       false},
  };
}

TEST(AnthropicWrittenRequest, SendsTheBytesOfTheTreePath) {
  for (const auto& c : cases()) {
    ProviderServer server("");
    if (c.stream) {
      server.sse("POST", "/v1/messages", kStream);
    } else {
      server.json("POST", "/v1/messages", c.answer);
    }
    auto written = invoker_for(server, c.options);
    auto tree = TreeAnthropicInvoker::at(server, c.options);
    auto probed = ProbedAnthropicInvoker::at(server, c.options);
    const Sent by_tree = send_once(*tree, server, c.input, c.config, c.stream);
    expect_same(send_once(*written, server, c.input, c.config, c.stream), by_tree, c.name);
    expect_same(send_once(*probed, server, c.input, c.config, c.stream), by_tree, c.name);
    EXPECT_EQ(probed->formatted(), c.written ? 0 : 1) << c.name;
    if (c.written) {
      EXPECT_EQ(by_tree.error, "") << c.name;
      EXPECT_NE(by_tree.body, "") << c.name;
    }
  }
}

TEST(AnthropicWrittenRequest, OnlyTheDefaultClassWritesAndOnlyWhatItKnows) {
  ProviderServer server("");
  const std::vector<Message> text = {Message::system("Be brief."), Message::user("Hi")};
  const Json config = {{"betas", {"files-api-2025-04-14"}}, {"max_tokens", 2048}};
  auto written = invoker_for(server);
  EXPECT_TRUE(InvokerPeer::writes_request_text(*written, text, config));
  EXPECT_FALSE(
      InvokerPeer::writes_request_text(*TreeAnthropicInvoker::at(server, {}), text, config));
  auto png = std::make_shared<morv_inference::schema::attachment::Attachment>(
      std::string("\x89PNG", 4), "a.png", "image/png", "png");
  EXPECT_FALSE(InvokerPeer::writes_request_text(*written, {Message::user({png})}, config));
  auto pending = invoker_for(server, with_thinking(Json{{"effort", "high"}}));
  EXPECT_FALSE(InvokerPeer::writes_request_text(*pending, text, config));
  EXPECT_EQ(server.request_count(), 0u);
}

// Adaptive thinking waits for the model's answer on the first call: that
// call goes through the tree, the settled ones are written.
TEST(AnthropicWrittenRequest, PendingThinkingIsSettledThroughTheTree) {
  ProviderServer server("");
  server.json("GET", "/v1/models/claude-sonnet-4-6", "anthropic/models/claude-sonnet-4-6.json");
  server.json("POST", "/v1/messages", kAnswer);
  auto tree = TreeAnthropicInvoker::at(server, with_thinking(Json{{"effort", "high"}}));
  auto probed = ProbedAnthropicInvoker::at(server, with_thinking(Json{{"effort", "high"}}));
  const LMInput input(std::string("Hi"));
  for (int call = 1; call <= 2; ++call) {
    const Sent by_tree = send_once(*tree, server, input, std::nullopt, false);
    expect_same(send_once(*probed, server, input, std::nullopt, false), by_tree, "call");
    EXPECT_EQ(probed->formatted(), 1) << call;
    EXPECT_NE(by_tree.body.find(R"("thinking":{"type":"adaptive","display":"summarized"})"),
              std::string::npos);
  }
}

TEST(AnthropicWrittenRequest, WriterLeavesBetasBesideTheBody) {
  const std::vector<Message> list = {Message::user("Hi"), Message::assistant("Hello")};
  auto written = write_request(
      kModel, list,
      Json{{"system", "Be brief."}, {"betas", {"files-api-2025-04-14"}}, {"max_tokens", 2048}},
      /*stream=*/true);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->body,
            R"({"model":"claude-sonnet-4-6","messages":[{"role":"user","content":[{"type":"text",)"
            R"("text":"Hi"}]},{"role":"assistant","content":[{"type":"text","text":"Hello"}]}],)"
            R"("system":"Be brief.","max_tokens":2048,"stream":true})");
  EXPECT_EQ(written->betas, std::vector<std::string>{"files-api-2025-04-14"});
}

}  // namespace anthropic_written_test
