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

// Pairs a class name, as the error text spells it, with a call that builds that class. The built
// object is thrown away, since only the error matters here.
struct Family {
  std::string class_name;
  Factory build;
};

// The name must match the class in the factory beside it, because the expected message is put
// together from this string.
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
  // GoogleTest makes a new fixture object for each test, so these take effect before every test
  // body. Without them a key set on the developer's machine would satisfy the rows that expect a
  // missing one.
  morv_test::ScopedEnv openai_{"OPENAI_API_KEY", nullptr};
  morv_test::ScopedEnv anthropic_{"ANTHROPIC_API_KEY", nullptr};
  morv_test::ScopedEnv xai_{"XAI_API_KEY", nullptr};
  morv_test::ScopedEnv azure_{"AZURE_OPENAI_API_KEY", nullptr};
  morv_test::ScopedEnv jina_{"JINA_API_KEY", nullptr};
  morv_test::ScopedEnv openrouter_{"OPENROUTER_API_KEY", nullptr};
};

TEST_F(ArgumentVocabulary, AnArgumentFaultIsToldAlikeByEveryFamily) {
  // The expected text is a plain function pointer, so the lambdas in the table cannot capture
  // anything and get the class name as their argument.
  struct Fault {
    std::string name;
    Kwargs kwargs;
    // The message after the class name's place is filled in.
    std::string (*expected)(const std::string& class_name);
    // Lists the families that know the argument at all: the HTTP client row leaves out Anthropic,
    // xAI and Jina.
    std::vector<Family> families;
  };
  // Each row has one fault and is otherwise complete, with an API key present, so no other check
  // can answer first. Kinds are told by their Python names: the number 7 is an int and a JSON
  // array is a list.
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
         // This message names no class, so the lambda ignores its argument and the three families
         // must give identical text.
         return std::string(
             "TypeError: model_kwargs 'http_client' must be an HTTP client object, not a JSON "
             "value");
       },
       {kOpenAILM, kOpenAIEM, kOpenAIDM}},
  };
  for (const Fault& fault : faults) {
    for (const Family& family : fault.families) {
      // For the first family and the second fault this compares with "TypeError: OpenAILMInvoker
      // argument 'model_name' must be a string, not int". The fault and the class are added to a
      // failure, since every row runs through this one line.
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
  // The needed arguments are the least that lets construction get as far as its model_kwargs
  // check. If a class gains a required argument, its row has to gain it too, or the test meets the
  // missing-argument error instead.
  struct Row {
    std::string class_name;
    Kwargs needed;
    Factory build;
    // Rows that leave this out get true. Bedrock and LangChain set it to false, which skips the
    // wrong-kind key check and keeps a key out of their later build.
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
  // The arguments come in by value and the result goes out by value, so the shared row is left
  // unchanged and each check starts from the same needed set.
  auto with = [](Kwargs kwargs, const std::string& name, Json value) {
    return kwargs.set(name, std::move(value));
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.class_name);
    const std::string prefix = "TypeError: " + row.class_name + " argument ";
    // No API key is given yet, so this also fixes the order of checks: a bad model_kwargs is
    // reported before a missing key. The array holds an element on purpose, because an empty one
    // would stand for none and be accepted.
    EXPECT_EQ(morv_test::typed_error_of(
                  [&] { row.build(with(row.needed, "model_kwargs", Json::array({1}))); }),
              prefix + "'model_kwargs' must be a mapping, not list");
    EXPECT_EQ(morv_test::typed_error_of([&] { row.build(with(row.needed, "model_kwargs", 3)); }),
              prefix + "'model_kwargs' must be a mapping, not int");
    Kwargs typed = row.needed;
    // This stores a C++ value instead of JSON, and the report changes with it: the same kind of
    // number is an "int" when set as JSON and an "object" here.
    typed.set_object("model_kwargs", 5);
    EXPECT_EQ(morv_test::typed_error_of([&] { row.build(typed); }),
              prefix + "'model_kwargs' must be a mapping, not object");
    if (row.takes_api_key) {
      EXPECT_EQ(morv_test::typed_error_of([&] { row.build(with(row.needed, "api_key", 7)); }),
                prefix + "'api_key' must be a string, not int");
    }
    // The key is supplied for the classes that take one, because the environment variables are
    // unset and a missing key could otherwise be the error reported.
    Kwargs keyed = row.takes_api_key ? with(row.needed, "api_key", "k") : row.needed;
    // The wording differs from the checks above: it says "keyword argument" and does not name the
    // class, so the shared prefix is not used.
    EXPECT_EQ(morv_test::typed_error_of(
                  [&] { row.build(with(keyed, "default_hyperparameters", Json::array({1}))); }),
              "TypeError: keyword argument 'default_hyperparameters' must be a mapping, not list");
  }
  // An empty value is no mapping at all, as `model_kwargs or {}` has it.
  for (const Json& empty : {Json::array(), Json(""), Json(false), Json(0), Json(nullptr)}) {
    // The values are an empty list, an empty text, false, zero and null, and with each of them the
    // invoker is built. Compare the list holding 1 and the number 3 above, which are refused.
    auto invoker = lm::OpenAIChatCompletionsLMInvoker::from_kwargs(
        Kwargs{{"model_name", "m"}, {"api_key", "k"}, {"model_kwargs", empty}});
    EXPECT_TRUE(invoker) << empty.dump();
  }
}

// The arguments a few classes take beside the shared ones: each of a wrong
// kind is refused at construction in the same words, and each of a right
// kind is taken.
TEST_F(ArgumentVocabulary, ClassArgumentsOfTheWrongKindAreRefusedAtConstruction) {
  // The build takes no arguments, so a row can go through from_kwargs or fill an argument struct
  // and call create, and both are run in the same way.
  struct Case {
    std::string name;
    std::function<void()> build;
    std::string expected;  // "<no error>" for a value of a kind the class takes
  };
  // Builds of one class from its needed arguments with one more set.
  using Setter = std::function<void(Kwargs&)>;
  // Works in three steps: the needed arguments and factory give a function that takes a setter,
  // and that gives the build to run later. So openrouter_lm(json("provider", 5)) adds provider 5
  // to the model name and key, then calls from_kwargs.
  const auto from = [](Kwargs needed, Factory factory) {
    return [needed, factory](Setter set) -> std::function<void()> {
      // Captured by value, since this lambda runs from the table long after the calls that made it
      // have returned.
      return [needed, factory, set] {
        // The captured arguments are const inside the lambda, so the setter needs a copy to
        // change, and each run starts from the same set.
        Kwargs kwargs = needed;
        set(kwargs);
        factory(kwargs);
      };
    };
  };
  const auto openrouter_lm = from(Kwargs{{"model_name", "m"}, {"api_key", "k"}},
                                  [](const Kwargs& k) { lm::OpenRouterLMInvoker::from_kwargs(k); });
  const auto openrouter_dm = from(Kwargs{{"model_name", "zududore/jev-1.13"}, {"api_key", "k"}},
                                  [](const Kwargs& k) { dm::OpenRouterDMInvoker::from_kwargs(k); });
  const auto openai_lm = from(Kwargs{{"model_name", "m"}, {"api_key", "k"}},
                              [](const Kwargs& k) { lm::OpenAILMInvoker::from_kwargs(k); });
  const auto google_lm = from(Kwargs{{"model_name", "m"}, {"api_key", "k"}},
                              [](const Kwargs& k) { lm::GoogleLMInvoker::from_kwargs(k); });
  // The base URL alone is enough here: the row with a JWE secret expects no error although no API
  // key is given.
  const auto datasaur = from(Kwargs{{"base_url", "https://x.example/api"}},
                             [](const Kwargs& k) { lm::DatasaurLMInvoker::from_kwargs(k); });
  // Sets the argument as a JSON value; the setter below it stores a C++ object under the same
  // name, which the classes report as "object".
  const auto json = [](std::string name, Json value) -> Setter {
    return [name, value](Kwargs& kwargs) { kwargs.set(name, value); };
  };
  const auto object = [](std::string name) -> Setter {
    return [name](Kwargs& kwargs) { kwargs.set_object(name, 5); };
  };
  // Shared by the language-model and the OpenRouter DM rows, and it stops just before the kind,
  // which each row adds. A list with a wrong element has a text of its own that names the
  // element's kind, as in "list holding int".
  const std::string routing =
      " argument 'provider' must be a provider name, a list of provider names or a mapping, not ";
  // What typed_error_of is expected to return when the build does not throw, so accepted values
  // sit in the same table as refused ones.
  const std::string none = "<no error>";
  // Null counts as not given for provider, data stores and hooks alike. An empty JSON list is
  // still refused for output_hooks, unlike an empty model_kwargs, so the message can read "must be
  // a list of hooks, not list".
  const std::vector<Case> cases = {
      {"OpenRouter LM provider, a number", openrouter_lm(json("provider", 5)),
       "TypeError: OpenRouterLMInvoker" + routing + "int"},
      {"OpenRouter LM provider, a list with a number",
       openrouter_lm(json("provider", Json::array({"anthropic", 1}))),
       "TypeError: OpenRouterLMInvoker argument 'provider' must be a list of provider names, not "
       "list holding int"},
      {"OpenRouter LM provider, an object", openrouter_lm(object("provider")),
       "TypeError: OpenRouterLMInvoker" + routing + "object"},
      {"OpenRouter DM provider, a boolean", openrouter_dm(json("provider", true)),
       "TypeError: OpenRouterDMInvoker" + routing + "bool"},
      {"OpenRouter LM provider, a name", openrouter_lm(json("provider", "anthropic")), none},
      {"OpenRouter LM provider, names",
       openrouter_lm(json("provider", Json::array({"anthropic", "openai"}))), none},
      {"OpenRouter DM provider, preferences",
       openrouter_dm(json("provider", Json{{"sort", "price"}})), none},
      {"OpenRouter DM provider, null", openrouter_dm(json("provider", nullptr)), none},
      {"OpenAI data stores, a text", openai_lm(json("data_stores", "vs_1")),
       "TypeError: OpenAILMInvoker argument 'data_stores' must be a list of data stores, not str"},
      {"OpenAI data stores, an object", openai_lm(object("data_stores")),
       "TypeError: OpenAILMInvoker argument 'data_stores' must be a list of data stores, not "
       "object"},
      {"OpenAI data stores, null", openai_lm(json("data_stores", nullptr)), none},
      {"Google data stores, an object", google_lm(object("data_stores")),
       "TypeError: GoogleLMInvoker argument 'data_stores' must be a list of data stores, not "
       "object"},
      {"Google data stores, a mapping", google_lm(json("data_stores", Json{{"id", "s"}})),
       "TypeError: GoogleLMInvoker argument 'data_stores' must be a list of data stores, not "
       "dict"},
      {"Google data stores, null", google_lm(json("data_stores", nullptr)), none},
      {"OpenAI output hooks, JSON", openai_lm(json("output_hooks", Json::array())),
       "TypeError: OpenAILMInvoker argument 'output_hooks' must be a list of hooks, not list"},
      {"OpenAI streaming hooks, an object", openai_lm(object("streaming_hooks")),
       "TypeError: OpenAILMInvoker argument 'streaming_hooks' must be a list of hooks, not "
       "object"},
      {"OpenAI output hooks, null", openai_lm(json("output_hooks", nullptr)), none},
      {"Datasaur JWE, a number", datasaur(json("jwe_secret_or_config", 42)),
       "TypeError: DatasaurLMInvoker argument 'jwe_secret_or_config' must be a string, a mapping "
       "or a DatasaurJWEConfig, not int"},
      {"Datasaur JWE, a number given directly",
       [] {
         // Fills the struct without going through keyword arguments. The text must equal that of
         // the row above, so the check cannot live in the keyword parsing alone.
         lm::DatasaurArgs args;
         args.jwe_secret_or_config = Json(42);
         lm::DatasaurLMInvoker::create("https://x.example/api", std::move(args));
       },
       "TypeError: DatasaurLMInvoker argument 'jwe_secret_or_config' must be a string, a mapping "
       "or a DatasaurJWEConfig, not int"},
      {"Datasaur JWE, a secret", datasaur(json("jwe_secret_or_config", "jwe-secret")), none},
      {"language-model defaults given directly, a list",
       [] {
         // A list given directly is told with the class name, while the keyword route in the test
         // before says "keyword argument" and names no class. The key is set below because its
         // variable is unset in this fixture.
         lm::LMInvokerOptions options;
         options.default_hyperparameters = Json::array({"temperature"});
         lm::OpenAIInvokerArgs args;
         args.api_key = "k";
         lm::OpenAILMInvoker::create("m", std::move(args), std::move(options));
       },
       "TypeError: OpenAILMInvoker argument 'default_hyperparameters' must be a mapping, not "
       "list"},
  };
  for (const Case& c : cases) {
    // The case name is added to a failure because many rows share one expected text, and "<no
    // error>" alone would not tell which one broke.
    EXPECT_EQ(morv_test::typed_error_of(c.build), c.expected) << c.name;
  }
}

// A missing key is a ValueError, while a key of the wrong kind is a TypeError in the tests above.
// The message is the same everywhere except for the variable it names.
TEST_F(ArgumentVocabulary, AKeyFoundNowhereIsToldByItsVariableInEveryFamily) {
  struct Row {
    std::string variable;
    std::function<void()> build;
  };
  // Has a model name and no key, so construction gets past the required argument and fails at the
  // key. The rows refer to it by reference, so it must be declared before them and outlive them.
  const Kwargs named{{"model_name", "m"}};
  // Azure's language model and the two realtime sessions are built directly, the others through
  // from_kwargs, so both routes must end in the same words. Each variable named here has to be
  // among those the fixture unsets, or a set one would let the build go on.
  const std::vector<Row> rows = {
      {"ANTHROPIC_API_KEY", [&] { lm::AnthropicLMInvoker::from_kwargs(named); }},
      {"XAI_API_KEY", [&] { lm::XAILMInvoker::from_kwargs(named); }},
      {"AZURE_OPENAI_API_KEY",
       [] { lm::AzureOpenAILMInvoker::create("https://x.example/openai/v1", "d", std::string()); }},
      {"JINA_API_KEY", [&] { em::JinaEMInvoker::from_kwargs(named); }},
      {"AZURE_OPENAI_API_KEY",
       [] {
         // The endpoint and deployment are supplied so that the key is the only thing missing.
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
    // The variable name is the one part taken from the row. It also labels a failure, though
    // AZURE_OPENAI_API_KEY and XAI_API_KEY each occur twice, so the label alone may fit two
    // classes.
    EXPECT_EQ(morv_test::typed_error_of(row.build),
              "ValueError: If `api_key` is not provided, the `" + row.variable +
                  "` environment variable must be set.")
        << row.variable;
  }
}

}  // namespace
