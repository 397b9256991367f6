// A whole answer is read straight from its text when the invoker keeps the
// base class's answer steps; these tests hold that reading to the tree's.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morv_inference/lm_invoker/openai_chat_completions_lm_invoker.hpp"
#include "morv_inference/schema/type_alias.hpp"
#include "tests/support/comparable_output.hpp"
#include "tests/support/fixtures.hpp"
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
using morv_test::Reply;

// A call's output without the raw response that only one reading keeps, or
// the error it raised.
std::string answer_outcome(OpenAIChatCompletionsLMInvoker& invoker) {
  return morv_test::comparable_outcome([&] {
    LMOutput output = morv_test::run(invoker.invoke(LMInput(std::string("Hi"))));
    output.metadata.erase("raw_response");
    return output;
  });
}

// A subclass that replaces one answer step; its answers go through the steps.
class ShoutingInvoker : public OpenAIChatCompletionsLMInvoker {
 public:
  static std::shared_ptr<ShoutingInvoker> make(OpenAIChatCompletionsArgs args) {
    morv_inference::schema::ModelId id;
    id.provider = morv_inference::schema::ModelProvider::kOpenAIChatCompletions;
    id.name = "gpt-4o-mini";
    return initialized(
        std::shared_ptr<ShoutingInvoker>(new ShoutingInvoker(std::move(id), std::move(args), {})));
  }

 protected:
  void _process_text(const Json& message, LMOutput& output) const override {
    output.add_text("SHOUTED " + message.value("content", std::string()));
  }

 private:
  using OpenAIChatCompletionsLMInvoker::OpenAIChatCompletionsLMInvoker;
};

std::vector<std::string> recorded_answers() {
  std::vector<std::string> bodies;
  for (const std::string& name : morv_test::fixtures_in("openai_chat_completions", ".json")) {
    bodies.push_back(morv_test::read_fixture(name));
  }
  return bodies;
}

TEST(OpenAIChatCompletionsAnswer, TextReadsAsItsTreeForEveryRecordedAnswer) {
  std::vector<std::string> bodies = recorded_answers();
  ASSERT_GT(bodies.size(), 10u);
  // What takes the tree's path in place (a negative zero, text that is no
  // JSON, an empty body) or reads differently by kind (repeated names, whole
  // floats, unsigned counts, a usage that is no mapping, an embedded error).
  const std::string choice =
      R"({"index":0,"finish_reason":"stop","message":{"role":"assistant","content":"Hi"}})";
  for (const std::string& extra : std::vector<std::string>{
           std::string(), std::string("not json"), std::string("[1, 2]"),
           R"({"choices":[)" + choice + R"(],"usage":{"prompt_tokens":-0,"completion_tokens":1}})",
           R"({"choices":[)" + choice +
               R"(],"usage":{"prompt_tokens":3.0,"completion_tokens":1e0}})",
           R"({"choices":[)" + choice +
               R"(],"usage":{"prompt_tokens":18446744073709551615,"completion_tokens":1}})",
           R"({"choices":[)" + choice + R"(],"usage":{"prompt_tokens":2.5}})",
           R"({"choices":[)" + choice + R"(],"usage":"lots","provider":{"name":"x"}})",
           R"({"choices":[)" + choice + R"(,)" + choice + R"(],"choices":[],"usage":null})",
           R"({"choices":[{"message":{"content":"a","refusal":"no","reasoning":"r"}}]})",
           R"({"choices":[{"message":null},{"message":{"content":"b"}}],"provider":"p"})",
           R"({"error":{"message":"Overloaded","code":529},"choices":[]})",
           R"({"error":{},"choices":[)" + choice + R"(]})"}) {
    bodies.push_back(extra);
  }
  auto settings = [](const ProviderServer& server, bool raw) {
    OpenAIChatCompletionsArgs args;
    args.api_key = morv_core::SecretString("sk-test");
    args.base_url = server.base_url();
    args.include_raw_response = raw;  // the raw response keeps the tree's path
    return args;
  };
  std::vector<LMInvokerOptions> option_sets(4);
  option_sets[1].thinking = true;
  option_sets[2].tools = std::vector<morv_inference::schema::LMTool>{
      morv_core::Tool("get_weather", std::string("Weather of a city"),
                      Json::parse(R"({"type":"object","properties":{"city":{"type":"string"},)"
                                  R"("days":{"type":"integer"}}})"),
                      [](const Json&) -> boost::asio::awaitable<Json> { co_return "sunny"; })};
  option_sets[3].response_schema =
      morv_inference::schema::ResponseSchema(Json{{"title", "Answer"}, {"type", "object"}});
  for (const std::string& body : bodies) {
    ProviderServer server;  // its one reply repeats
    server.reply("POST", "/chat/completions", Reply::text(body, "application/json"));
    for (const auto& options : option_sets) {
      auto in_place =
          OpenAIChatCompletionsLMInvoker::create("gpt-4o-mini", settings(server, false), options);
      auto tree =
          OpenAIChatCompletionsLMInvoker::create("gpt-4o-mini", settings(server, true), options);
      EXPECT_EQ(answer_outcome(*in_place), answer_outcome(*tree)) << body.substr(0, 200);
    }
  }
}

TEST(OpenAIChatCompletionsAnswer, ASubclassThatReplacesAStepReadsThroughIt) {
  ProviderServer server;
  server.json("POST", "/chat/completions", "openai_chat_completions/openai-text.json");
  OpenAIChatCompletionsArgs args;
  args.api_key = morv_core::SecretString("sk-test");
  args.base_url = server.base_url();
  auto invoker = ShoutingInvoker::make(std::move(args));
  const LMOutput output = morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
  EXPECT_EQ(output.text(), "SHOUTED Hello! How can I help you today?");
}

}  // namespace
