#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morv_core/event_emitter.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/openai_chat_completions_lm_invoker.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_inference::lm_invoker::LMInvokerOptions;
using morv_inference::lm_invoker::OpenAIChatCompletionsArgs;
using morv_inference::lm_invoker::OpenAIChatCompletionsLMInvoker;
using morv_inference::schema::LMInput;
using morv_inference::schema::LMOutput;
using morv_test::ProviderServer;

constexpr const char* kPath = "/chat/completions";

OpenAIChatCompletionsArgs args_for(const ProviderServer& server) {
  OpenAIChatCompletionsArgs args;
  args.api_key = morv_core::SecretString("sk-test");
  args.base_url = server.base_url();
  return args;
}

std::shared_ptr<OpenAIChatCompletionsLMInvoker> invoker_for(const ProviderServer& server,
                                                            LMInvokerOptions options = {},
                                                            std::string model = "gpt-4o-mini") {
  return OpenAIChatCompletionsLMInvoker::create(std::move(model), args_for(server),
                                                std::move(options));
}

LMOutput invoke(OpenAIChatCompletionsLMInvoker& invoker, const std::string& text) {
  return morv_test::run(invoker.invoke(LMInput(text)));
}

struct Streamed {
  LMOutput output;
  std::vector<std::shared_ptr<const morv_core::Event>> events;
};

Streamed invoke_streaming(OpenAIChatCompletionsLMInvoker& invoker, const std::string& text) {
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  Streamed streamed;
  streamed.output = morv_test::run(
      invoker.invoke(LMInput(text), std::nullopt, morv_core::EventEmitter({collector})));
  for (const auto& event : collector->events()) {
    if (event->type.starts_with("response") || event->type.starts_with("thinking")) {
      streamed.events.push_back(event);
    }
  }
  return streamed;
}

morv_core::Tool weather_tool() {
  return morv_core::Tool("get_weather", std::string("Weather of a city"),
                         Json::parse(R"({"type":"object","properties":{"city":{"type":"string"},)"
                                     R"("days":{"type":"integer"}},"required":["city"]})"),
                         [](const Json&) -> boost::asio::awaitable<Json> { co_return "sunny"; });
}

TEST(OpenAIChatCompletionsInvoker, PlainTextWithUsageAndFinishDetails) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/openai-text.json");
  auto invoker = invoker_for(server, {}, "o4-mini");
  EXPECT_EQ(invoker->model_id(), "openai-chat-completions/" + server.base_url() + ":o4-mini");
  LMOutput output = invoke(*invoker, "Hi");

  EXPECT_EQ(
      server.body(0),
      R"({"model":"o4-mini","messages":[{"role":"user","content":[{"type":"text","text":"Hi"}]}],"stream":false})");
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(output.text(), "Hello! How can I help you today?");
  EXPECT_EQ(output.finish_details, Json({{"finish_reason", "stop"}}));
  ASSERT_TRUE(output.token_usage);
  EXPECT_EQ(output.token_usage->input_tokens, 100);
  EXPECT_EQ(output.token_usage->output_tokens, 50);
  ASSERT_TRUE(output.token_usage->input_token_details);
  EXPECT_EQ(output.token_usage->input_token_details->cached_tokens, 30);
  EXPECT_EQ(output.token_usage->input_token_details->uncached_tokens, 70);
  ASSERT_TRUE(output.token_usage->output_token_details);
  EXPECT_EQ(output.token_usage->output_token_details->thinking_tokens, 20);
  EXPECT_EQ(output.token_usage->output_token_details->response_tokens, 30);
  EXPECT_FALSE(output.metadata.contains("raw_response"));
}

}  // namespace
