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
#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"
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
         return "TypeError: " + c + " argument 'model_name' must be a string";
       },
       {kOpenAILM, kAnthropicLM, kXAILM, kOpenAIEM, kJinaEM, kOpenAIDM}},
      {"model keyword arguments not a mapping",
       Kwargs{{"model_name", "m"}, {"api_key", "k"}, {"model_kwargs", Json::array({1})}},
       [](const std::string& c) {
         return "TypeError: " + c + " argument 'model_kwargs' must be a mapping";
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
