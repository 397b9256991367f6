// One fault in the builder's arguments gives one error, kind and message
// alike, whichever invoker family or realtime session meets it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/dm_invoker/openai_dm_invoker.hpp"
#include "morv_inference/dm_invoker/openrouter_dm_invoker.hpp"
#include "morv_inference/em_invoker/azure_openai_em_invoker.hpp"
#include "morv_inference/em_invoker/jina_em_invoker.hpp"
#include "morv_inference/em_invoker/openai_em_invoker.hpp"
#include "morv_inference/lm_invoker/anthropic_lm_invoker.hpp"
#include "morv_inference/lm_invoker/azure_openai_lm_invoker.hpp"
#include "morv_inference/lm_invoker/bedrock_lm_invoker.hpp"
#include "morv_inference/lm_invoker/datasaur_lm_invoker.hpp"
#include "morv_inference/lm_invoker/deepseek_lm_invoker.hpp"
#include "morv_inference/lm_invoker/google_lm_invoker.hpp"
#include "morv_inference/lm_invoker/langchain_lm_invoker.hpp"
#include "morv_inference/lm_invoker/openai_chat_completions_lm_invoker.hpp"
#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"
#include "morv_inference/lm_invoker/openrouter_lm_invoker.hpp"
#include "morv_inference/lm_invoker/portkey_lm_invoker.hpp"
#include "morv_inference/lm_invoker/sea_lion_lm_invoker.hpp"
#include "morv_inference/lm_invoker/snowflake_lm_invoker.hpp"
#include "morv_inference/lm_invoker/xai_lm_invoker.hpp"
#include "morv_inference/realtime_session/openai_realtime_session.hpp"
#include "morv_inference/realtime_session/xai_realtime_session.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using morv_core::Json;
using morv_core::Kwargs;
namespace dm = morv_inference::dm_invoker;
namespace em = morv_inference::em_invoker;
namespace lm = morv_inference::lm_invoker;
namespace rt = morv_inference::realtime_session;

using Factory = std::function<void(const Kwargs&)>;

struct Family {
  std::string class_name;
  Factory build;
};

const Family kOpenAILM{"OpenAILMInvoker",
                       [](const Kwargs& k) { lm::OpenAILMInvoker::from_kwargs(k); }};
const Family kAnthropicLM{"AnthropicLMInvoker",
                          [](const Kwargs& k) { lm::AnthropicLMInvoker::from_kwargs(k); }};
const Family kXAILM{"XAILMInvoker", [](const Kwargs& k) { lm::XAILMInvoker::from_kwargs(k); }};
const Family kOpenAIEM{"OpenAIEMInvoker",
                       [](const Kwargs& k) { em::OpenAIEMInvoker::from_kwargs(k); }};
const Family kJinaEM{"JinaEMInvoker", [](const Kwargs& k) { em::JinaEMInvoker::from_kwargs(k); }};
const Family kOpenAIDM{"OpenAIDMInvoker",
                       [](const Kwargs& k) { dm::OpenAIDMInvoker::from_kwargs(k); }};

// Every variable a row may fall back to is unset, so a missing key is missing.
class ArgumentVocabulary : public ::testing::Test {
 protected:
  morv_test::ScopedEnv openai_{"OPENAI_API_KEY", nullptr};
  morv_test::ScopedEnv anthropic_{"ANTHROPIC_API_KEY", nullptr};
  morv_test::ScopedEnv xai_{"XAI_API_KEY", nullptr};
  morv_test::ScopedEnv azure_{"AZURE_OPENAI_API_KEY", nullptr};
  morv_test::ScopedEnv jina_{"JINA_API_KEY", nullptr};
  morv_test::ScopedEnv openrouter_{"OPENROUTER_API_KEY", nullptr};
};

TEST_F(ArgumentVocabulary, AnArgumentFaultIsToldAlikeByEveryFamily) {
  struct Fault {
    std::string name;
    Kwargs kwargs;
    // The message after the class name's place is filled in.
    std::string (*expected)(const std::string& class_name);
    std::vector<Family> families;
  };
  const std::vector<Fault> faults = {
      {"model name missing",
       Kwargs{{"api_key", "k"}},
       [](const std::string& c) {
         return "TypeError: " + c +
                ".__init__() missing 1 required positional argument: " + "'model_name'";
       },
       {kOpenAILM, kAnthropicLM, kXAILM, kOpenAIEM, kJinaEM, kOpenAIDM}},
      {"model name not text",
       Kwargs{{"model_name", 7}, {"api_key", "k"}},
       [](const std::string& c) {
         return "TypeError: " + c + " argument 'model_name' must be a string, not int";
       },
       {kOpenAILM, kAnthropicLM, kXAILM, kOpenAIEM, kJinaEM, kOpenAIDM}},
      {"model keyword arguments not a mapping",
       Kwargs{{"model_name", "m"}, {"api_key", "k"}, {"model_kwargs", Json::array({1})}},
       [](const std::string& c) {
         return "TypeError: " + c + " argument 'model_kwargs' must be a mapping, not list";
       },
       {kOpenAILM, kAnthropicLM, kXAILM, kOpenAIEM, kJinaEM, kOpenAIDM}},
      {"an HTTP client given as JSON",
       Kwargs{{"model_name", "m"}, {"api_key", "k"}, {"model_kwargs", Json{{"http_client", "c"}}}},
       [](const std::string&) {
         return std::string(
             "TypeError: model_kwargs 'http_client' must be an HTTP client object, not a JSON "
             "value");
       },
       {kOpenAILM, kOpenAIEM, kOpenAIDM}},
  };
  for (const Fault& fault : faults) {
    for (const Family& family : fault.families) {
      EXPECT_EQ(morv_test::typed_error_of([&] { family.build(fault.kwargs); }),
                fault.expected(family.class_name))
          << fault.name << " / " << family.class_name;
    }
  }
}

// Every language-model class, with the arguments it needs to reach its
// `model_kwargs`: a value of the wrong kind there, or in its key, is told in
// the same words by each, and an empty one stands for none.
TEST_F(ArgumentVocabulary, EveryLanguageModelClassReadsItsArgumentsAlike) {
  struct Row {
    std::string class_name;
    Kwargs needed;
    Factory build;
    bool takes_api_key = true;
  };
  const Kwargs named{{"model_name", "m"}};
  const std::vector<Row> rows = {
      {"OpenAILMInvoker", named, [](const Kwargs& k) { lm::OpenAILMInvoker::from_kwargs(k); }},
      {"AzureOpenAILMInvoker",
       Kwargs{{"azure_endpoint", "https://x.example/openai/v1"}, {"azure_deployment", "d"}},
       [](const Kwargs& k) { lm::AzureOpenAILMInvoker::from_kwargs(k); }},
      {"AnthropicLMInvoker", named,
       [](const Kwargs& k) { lm::AnthropicLMInvoker::from_kwargs(k); }},
      {"BedrockLMInvoker", named, [](const Kwargs& k) { lm::BedrockLMInvoker::from_kwargs(k); },
       false},
      {"GoogleLMInvoker", named, [](const Kwargs& k) { lm::GoogleLMInvoker::from_kwargs(k); }},
      {"XAILMInvoker", named, [](const Kwargs& k) { lm::XAILMInvoker::from_kwargs(k); }},
      {"OpenAIChatCompletionsLMInvoker", named,
       [](const Kwargs& k) { lm::OpenAIChatCompletionsLMInvoker::from_kwargs(k); }},
      {"DeepSeekLMInvoker", named, [](const Kwargs& k) { lm::DeepSeekLMInvoker::from_kwargs(k); }},
      {"OpenRouterLMInvoker", named,
       [](const Kwargs& k) { lm::OpenRouterLMInvoker::from_kwargs(k); }},
      {"PortkeyLMInvoker", Kwargs{}, [](const Kwargs& k) { lm::PortkeyLMInvoker::from_kwargs(k); }},
      {"SeaLionLMInvoker", named, [](const Kwargs& k) { lm::SeaLionLMInvoker::from_kwargs(k); }},
      {"SnowflakeLMInvoker", Kwargs{{"model_name", "m"}, {"base_url", "https://x.example"}},
       [](const Kwargs& k) { lm::SnowflakeLMInvoker::from_kwargs(k); }},
      {"DatasaurLMInvoker", Kwargs{{"base_url", "https://x.example/api"}},
       [](const Kwargs& k) { lm::DatasaurLMInvoker::from_kwargs(k); }},
      {"LangChainLMInvoker", Kwargs{},
       [](const Kwargs& k) { lm::LangChainLMInvoker::from_kwargs(k); }, false},
  };
  auto with = [](Kwargs kwargs, const std::string& name, Json value) {
    return kwargs.set(name, std::move(value));
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.class_name);
    const std::string prefix = "TypeError: " + row.class_name + " argument ";
    EXPECT_EQ(morv_test::typed_error_of(
                  [&] { row.build(with(row.needed, "model_kwargs", Json::array({1}))); }),
              prefix + "'model_kwargs' must be a mapping, not list");
    EXPECT_EQ(morv_test::typed_error_of([&] { row.build(with(row.needed, "model_kwargs", 3)); }),
              prefix + "'model_kwargs' must be a mapping, not int");
    Kwargs typed = row.needed;
    typed.set_object("model_kwargs", 5);
    EXPECT_EQ(morv_test::typed_error_of([&] { row.build(typed); }),
              prefix + "'model_kwargs' must be a mapping, not object");
    if (row.takes_api_key) {
      EXPECT_EQ(morv_test::typed_error_of([&] { row.build(with(row.needed, "api_key", 7)); }),
                prefix + "'api_key' must be a string, not int");
    }
  }
  // An empty value is no mapping at all, as `model_kwargs or {}` has it.
  for (const Json& empty : {Json::array(), Json(""), Json(false), Json(0), Json(nullptr)}) {
    auto invoker = lm::OpenAIChatCompletionsLMInvoker::from_kwargs(
        Kwargs{{"model_name", "m"}, {"api_key", "k"}, {"model_kwargs", empty}});
    EXPECT_TRUE(invoker) << empty.dump();
  }
}

TEST_F(ArgumentVocabulary, AKeyFoundNowhereIsToldByItsVariableInEveryFamily) {
  struct Row {
    std::string variable;
    std::function<void()> build;
  };
  const Kwargs named{{"model_name", "m"}};
  const std::vector<Row> rows = {
      {"ANTHROPIC_API_KEY", [&] { lm::AnthropicLMInvoker::from_kwargs(named); }},
      {"XAI_API_KEY", [&] { lm::XAILMInvoker::from_kwargs(named); }},
      {"AZURE_OPENAI_API_KEY",
       [] { lm::AzureOpenAILMInvoker::create("https://x.example/openai/v1", "d", std::string()); }},
      {"JINA_API_KEY", [&] { em::JinaEMInvoker::from_kwargs(named); }},
      {"AZURE_OPENAI_API_KEY",
       [] {
         em::AzureOpenAIEMInvoker::from_kwargs(
             Kwargs{{"azure_endpoint", "https://x.example/openai/v1"}, {"azure_deployment", "d"}});
       }},
      {"OPENROUTER_API_KEY",
       [] {
         dm::OpenRouterDMInvoker::from_kwargs(Kwargs{{"model_name", "zududore/jev-1.13"}});
       }},
      {"OPENAI_API_KEY", [] { rt::OpenAIRealtimeSession session("gpt-realtime", std::string()); }},
      {"XAI_API_KEY", [] { rt::XAIRealtimeSession session("grok-voice", std::string()); }},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(morv_test::typed_error_of(row.build),
              "ValueError: If `api_key` is not provided, the `" + row.variable +
                  "` environment variable must be set.")
        << row.variable;
  }
}

}  // namespace
