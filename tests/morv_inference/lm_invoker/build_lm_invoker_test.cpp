/*
 * Checks how a model id, a credential and a map of settings become an invoker. For the builder, a
 * small table of factories makes a ScriptedInvoker, which keeps the arguments it received, so the
 * tests can read back what was added or replaced. Other tests examine the real table of compatible
 * providers and call the real provider factories directly to compare their error texts. Key
 * variables are set or removed through ScopedEnv before the calls that depend on them, so the
 * results do not hang on the machine's environment.
 */
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/lm_invoker/anthropic_lm_invoker.hpp"
#include "morv_inference/lm_invoker/bedrock_lm_invoker.hpp"
#include "morv_inference/lm_invoker/google_lm_invoker.hpp"
#include "morv_inference/lm_invoker/langchain_lm_invoker.hpp"
#include "morv_inference/lm_invoker/openai_chat_completions_compatible.hpp"
#include "morv_inference/lm_invoker/portkey_lm_invoker.hpp"
#include "morv_inference/lm_invoker/xai_lm_invoker.hpp"
#include "scripted_invoker.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/scoped_env.hpp"

namespace {

using morv_core::Json;
using morv_core::Kwargs;
using morv_inference::lm_invoker::build_lm_invoker;
using morv_inference::lm_invoker::LMInvokerMap;
using morv_inference::schema::ModelId;
using morv_inference::schema::ModelProvider;
using morv_test::ScriptedInvoker;

// Holds one provider from the compatible table and one outside it, so both routes through the
// builder can be tested with the same recording class. The table is static because a reference to
// it is returned.
const LMInvokerMap& test_table() {
  static const LMInvokerMap table = {
      {ModelProvider::kGroq, {"ScriptedInvoker", &ScriptedInvoker::from_kwargs}},
      {ModelProvider::kOpenAIChatCompletions, {"ScriptedInvoker", &ScriptedInvoker::from_kwargs}},
  };
  return table;
}

using morv_test::ScopedEnv;

// Casting to a reference makes a wrong type throw std::bad_cast instead of yielding a null
// pointer. The result is borrowed, so the caller's shared pointer must stay alive while it is
// used.
const ScriptedInvoker& as_scripted(
    const std::shared_ptr<morv_inference::lm_invoker::BaseLMInvoker>& invoker) {
  return dynamic_cast<const ScriptedInvoker&>(*invoker);
}

// The key is stored as a SecretString object and not as a JSON value, so it is fetched by type and
// revealed just for the comparison.
std::string api_key(const ScriptedInvoker& invoker) {
  return invoker.received_kwargs().object<morv_core::SecretString>("api_key").reveal();
}

TEST(BuildLMInvokerTest, ACompatibleProviderGetsItsEndpointAndItsKeyFromTheEnvironment) {
  ScopedEnv key("GROQ_API_KEY", "gsk-env-secret");
  // Capturing starts before the build, so that the loop at the end sees whatever was logged during
  // it. The key must not appear in any of those messages.
  morv_core::LogCapture capture;
  // The base_url given here is meant to lose: for a compatible provider the endpoint from the
  // table replaces it. The replacement has to happen on a copy, which the later check of config
  // confirms.
  const Kwargs config{{"base_url", "https://elsewhere.example/v1"}, {"temperature", 0.2}};
  auto invoker =
      build_lm_invoker(ModelId::from_string("groq/llama-3.3"), nullptr, config, test_table());
  const ScriptedInvoker& built = as_scripted(invoker);
  EXPECT_EQ(built.received_kwargs().json("base_url"), "https://api.groq.com/openai/v1");
  // The id groq/llama-3.3 is split at the slash: groq selects the table entry and its endpoint,
  // and llama-3.3 is passed on as model_name.
  EXPECT_EQ(built.received_kwargs().json("model_name"), "llama-3.3");
  EXPECT_EQ(api_key(built), "gsk-env-secret");
  EXPECT_EQ(config.json("base_url"), "https://elsewhere.example/v1") << "the caller's map is kept";
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.message.find("gsk-env-secret"), std::string::npos) << record.message;
  }
}

TEST(BuildLMInvokerTest, AGivenCredentialWinsOverTheEnvironment) {
  // The variable is set to a different key, so the result shows which of the two sources is
  // preferred.
  ScopedEnv key("GROQ_API_KEY", "gsk-env");
  auto invoker =
      build_lm_invoker(ModelId::from_string("groq/m"), Json("gsk-given"), {}, test_table());
  EXPECT_EQ(api_key(as_scripted(invoker)), "gsk-given");
}

TEST(BuildLMInvokerTest, ACompatibleProviderWithoutAnyKeyFails) {
  // A null value removes the variable for this scope, even if the machine running the tests has it
  // set.
  ScopedEnv key("GROQ_API_KEY", nullptr);
  const std::string expected =
      "If credentials are not provided, the GROQ_API_KEY environment variable must be set.";
  EXPECT_EQ(morv_test::value_error_of([] {
              build_lm_invoker(ModelId::from_string("groq/m"), nullptr, {}, test_table());
            }),
            expected);
  // An empty string counts as no credential and ends in the same error as null, instead of being
  // sent on as an empty key.
  EXPECT_EQ(morv_test::value_error_of([] {
              build_lm_invoker(ModelId::from_string("groq/m"), Json(""), {}, test_table());
            }),
            expected);
}

TEST(BuildLMInvokerTest, OtherProvidersPassThroughUnchanged) {
  ScopedEnv key("GROQ_API_KEY", nullptr);
  auto invoker = build_lm_invoker(ModelId::from_string("openai-chat-completions/gpt-4o"),
                                  Json("sk-x"), {}, test_table());
  // This provider is not in the compatible table, so no endpoint is filled in for it.
  EXPECT_FALSE(as_scripted(invoker).received_kwargs().contains("base_url"));

  const std::string message = morv_test::value_error_of(
      [] { build_lm_invoker(ModelId::from_string("cohere/embed"), nullptr, {}, test_table()); });
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // check and the rest of the message may vary.
  EXPECT_EQ(message.rfind("Invalid model provider: 'cohere'.", 0), 0u) << message;
  // Here the id is given as text with no slash to split at, and the remaining arguments keep their
  // defaults.
  EXPECT_THROW(build_lm_invoker("not-a-model-id"), morv_core::ValueError);
}

TEST(BuildLMInvokerTest, TheCompatibleTableHasSevenProvidersWithTheirKeys) {
  using morv_inference::lm_invoker::OPENAI_CHAT_COMPLETIONS_COMPATIBLE_PROVIDER_CONFIG;
  // The order counts as well, because the entries are compared position by position. A provider
  // added to the table needs its line here at the same place.
  const std::vector<std::pair<ModelProvider, std::string_view>> expected = {
      {ModelProvider::kAlibaba, "ALIBABA_API_KEY"},
      {ModelProvider::kDeepInfra, "DEEPINFRA_API_KEY"},
      {ModelProvider::kGroq, "GROQ_API_KEY"},
      {ModelProvider::kMoonshotAI, "MOONSHOT_API_KEY"},
      {ModelProvider::kNovitaAI, "NOVITA_API_KEY"},
      {ModelProvider::kTogetherAI, "TOGETHER_API_KEY"},
      {ModelProvider::kZAI, "ZAI_API_KEY"}};
  // The loop below indexes the table by the length of this list, so a difference in size has to
  // stop the test first.
  ASSERT_EQ(OPENAI_CHAT_COMPLETIONS_COMPATIBLE_PROVIDER_CONFIG.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(OPENAI_CHAT_COMPLETIONS_COMPATIBLE_PROVIDER_CONFIG[i].first, expected[i].first);
    EXPECT_EQ(OPENAI_CHAT_COMPLETIONS_COMPATIBLE_PROVIDER_CONFIG[i].second.api_key_env,
              expected[i].second);
    // Every endpoint must begin with https, so that a key is never sent over an unencrypted
    // connection.
    EXPECT_EQ(
        OPENAI_CHAT_COMPLETIONS_COMPATIBLE_PROVIDER_CONFIG[i].second.base_url.rfind("https://", 0),
        0u);
  }
  // A provider outside the table gives null, which a caller has to test for before reading the
  // entry.
  EXPECT_EQ(morv_inference::lm_invoker::find_compatible_provider(ModelProvider::kOpenAI), nullptr);
}

TEST(BuildLMInvokerTest, KeywordArgumentsReachTheBaseConstructor) {
  ScopedEnv key("GROQ_API_KEY", "gsk");
  // The settings arrive as loose JSON and must come out as typed parts of the base: true becomes a
  // thinking config with enabled set, and the retry mapping becomes a record whose max_retries is
  // 2.
  const Kwargs config{{"default_hyperparameters", {{"temperature", 0.7}}},
                      {"thinking", true},
                      {"retry_config", {{"max_retries", 2}}},
                      {"output_transformers", {"json"}}};
  auto invoker = build_lm_invoker(ModelId::from_string("groq/m"), nullptr, config, test_table());
  EXPECT_EQ(invoker->default_config(), (Json{{"temperature", 0.7}}));
  EXPECT_TRUE(invoker->thinking().enabled);
  EXPECT_EQ(invoker->retry_config().max_retries, 2);
  EXPECT_EQ(invoker->output_transformers().size(), 1u);
}

}  // namespace

namespace {

// The provider invokers read their builder arguments alike and say so in
// the same words, each with its own class name.
TEST(BuildLMInvokerTest, ProviderInvokersRefuseBadArgumentsInTheirOwnName) {
  namespace lm = morv_inference::lm_invoker;
  // The two variables are set opposite ways. Without the Anthropic key the missing-key case can
  // fail as expected, and with the xAI key the last check can build an invoker that was given
  // none.
  const ScopedEnv no_anthropic_key("ANTHROPIC_API_KEY", nullptr);
  const ScopedEnv xai_key("XAI_API_KEY", "xai-from-env");
  // The factories are plain function pointers that return the base type, which lets different
  // provider classes share one list. The expected text is the error's type name, a colon and the
  // message.
  struct Case {
    std::shared_ptr<lm::BaseLMInvoker> (*factory)(const Kwargs&);
    Kwargs kwargs;
    std::string raised;
  };
  // Copies the entries one by one with their JSON types intact, so a number or a list given for a
  // text argument reaches the factory as it is.
  auto kwargs = [](Json entries) {
    Kwargs result;
    for (const auto& [name, value] : entries.items()) {
      result.set(name, value);
    }
    return result;
  };
  // The messages use Python's words for types: a JSON number such as 7 is reported as int and an
  // array as list. The name of the class comes from the factory called, so shared argument reading
  // has to be told which class it serves.
  const std::vector<Case> cases = {
      {&lm::AnthropicLMInvoker::from_kwargs,
       kwargs({{"model_name", "m"}, {"api_key", "k"}, {"temperature", 0.2}}),
       "TypeError: AnthropicLMInvoker.__init__() got an unexpected keyword argument "
       "'temperature'"},
      {&lm::AnthropicLMInvoker::from_kwargs, kwargs({{"model_name", "m"}}),
       "ValueError: If `api_key` is not provided, the `ANTHROPIC_API_KEY` environment variable "
       "must be set."},
      {&lm::XAILMInvoker::from_kwargs, kwargs({{"api_key", "k"}}),
       "TypeError: XAILMInvoker.__init__() missing 1 required positional argument: "
       "'model_name'"},
      {&lm::BedrockLMInvoker::from_kwargs, kwargs({{"model_name", 7}}),
       "TypeError: BedrockLMInvoker argument 'model_name' must be a string, not int"},
      {&lm::GoogleLMInvoker::from_kwargs,
       kwargs({{"model_name", "m"}, {"api_key", "k"}, {"model_kwargs", Json::array({1})}}),
       "TypeError: GoogleLMInvoker argument 'model_kwargs' must be a mapping, not list"},
      {&lm::BedrockLMInvoker::from_kwargs, kwargs({{"model_name", "m"}, {"region_name", 7}}),
       "TypeError: BedrockLMInvoker argument 'region_name' must be a string, not int"},
      {&lm::PortkeyLMInvoker::from_kwargs, kwargs({{"config", Json::array()}}),
       "TypeError: PortkeyLMInvoker argument 'config' must be a string, not list"},
      {&lm::OpenAIChatCompletionsLMInvoker::from_kwargs,
       kwargs({{"model_name", "m"}, {"api_key", "k"}, {"model_kwargs", Json::array({1})}}),
       "TypeError: OpenAIChatCompletionsLMInvoker argument 'model_kwargs' must be a mapping, not "
       "list"},
      {&lm::PortkeyLMInvoker::from_kwargs, kwargs({{"config", "pc-1"}, {"model_kwargs", 3}}),
       "TypeError: PortkeyLMInvoker argument 'model_kwargs' must be a mapping, not int"},
      {&lm::LangChainLMInvoker::from_kwargs, kwargs({{"model_id", "m"}}),
       "TypeError: LangChainLMInvoker.__init__() got an unexpected keyword argument 'model_id'"},
  };
  for (const auto& c : cases) {
    // The invoker a factory might return is dropped, as only the error matters. Type and message
    // are compared together, so the right words under the wrong error type still fail.
    EXPECT_EQ(morv_test::typed_error_of([&] { c.factory(c.kwargs); }), c.raised);
  }
  // The key variable stands in for a missing key.
  EXPECT_EQ(lm::XAILMInvoker::from_kwargs(kwargs({{"model_name", "grok-4"}}))->class_name(),
            "XAILMInvoker");
}

}  // namespace
