/*
 * Checks how a model id, credentials and a configuration become the named arguments of an invoker
 * class chosen from a table. The provider in the id selects the class, the rest of the id and the
 * credentials are placed under argument names that depend on the provider, and the class is then
 * constructed. The fake classes here record what they receive, so each routing rule can be read
 * from the result. The configuration is logged before construction, without secrets, and the
 * caller's own copy must stay unchanged.
 */
#include "morv_inference/utils/build_invoker.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"

namespace {

using morv_core::Json;
using morv_core::Kwargs;
using morv_core::LogCapture;
using morv_core::LogLevel;
using morv_core::SecretString;
using morv_inference::schema::ModelProvider;
using morv_inference::utils::build_invoker;
using morv_inference::utils::InvokerClass;
using morv_inference::utils::ProviderToInvokerMap;

// A small invoker family: each class takes a fixed set of named arguments and
// keeps what it was given. Like a real invoker, it falls back to its
// provider's environment variable when no key is passed.
struct TestInvoker {
  std::string class_name;
  Kwargs kwargs;
  // Holds the key after the fallback has been applied; a key from the environment shows up here
  // but not in kwargs.
  std::optional<SecretString> api_key;
};

// Pairs a class name with a factory. The lambda copies its captures because it outlives this call,
// but the string views and env_var still point at the caller's text, so they must refer to
// literals or other storage that lasts as long as the table.
InvokerClass<TestInvoker> test_class(std::string name, std::vector<std::string_view> allowed,
                                     const char* env_var = nullptr) {
  return {name, [name, allowed, env_var](const Kwargs& kwargs) {
            // Runs first, so an argument outside the allowed list raises TypeError before any
            // invoker exists.
            morv_core::from_kwargs(kwargs, name, allowed);
            auto invoker = std::make_shared<TestInvoker>(TestInvoker{name, kwargs, std::nullopt});
            // A passed key wins over the environment. The null check on getenv matters, because an
            // unset variable returns a null pointer that cannot be made into a string.
            if (kwargs.contains("api_key")) {
              invoker->api_key =
                  morv_inference::internal::secret_text_kwarg(kwargs, "api_key", "FakeInvoker");
            } else if (env_var != nullptr && std::getenv(env_var) != nullptr) {
              invoker->api_key = SecretString(std::getenv(env_var));
            }
            return invoker;
          }};
}

// Built on the first call and shared by the tests. The allowed lists act as a check of their own:
// an argument routed to the wrong name makes the constructor throw. Only the OpenAI entry has an
// environment variable to fall back on.
const ProviderToInvokerMap<TestInvoker>& lm_table() {
  static const ProviderToInvokerMap<TestInvoker> table = {
      {ModelProvider::kOpenAI,
       test_class("OpenAILMInvoker", {"model_name", "api_key", "base_url", "temperature"},
                  "MORV_TEST_OPENAI_KEY")},
      {ModelProvider::kAzureOpenAI,
       test_class("AzureOpenAILMInvoker", {"azure_endpoint", "azure_deployment", "api_key"})},
      {ModelProvider::kDatasaur,
       test_class("DatasaurLMInvoker", {"base_url", "api_key", "jwe_secret_or_config"})},
      {ModelProvider::kLiteLLM, test_class("LiteLLMLMInvoker", {"model_id"})},
      {ModelProvider::kLangChain,
       test_class("LangChainLMInvoker", {"model_class_path", "model_name", "model_kwargs"})},
      {ModelProvider::kGoogle,
       test_class("GoogleLMInvoker",
                  {"model_name", "api_key", "credentials_path", "credentials_info"})},
      {ModelProvider::kBedrock,
       test_class("BedrockLMInvoker", {"model_name", "access_key_id", "secret_access_key"})},
      {ModelProvider::kPortkey,
       test_class("PortkeyLMInvoker", {"model_name", "api_key", "portkey_api_key",
                                       "provider_api_key", "provider", "config", "custom_host"})},
      {ModelProvider::kAnthropic, test_class("AnthropicLMInvoker", {"model_name", "api_key"})},
  };
  return table;
}

// A default-constructed Json is null, which stands for no credentials.
std::shared_ptr<TestInvoker> build(const std::string& model_id, const Json& credentials = Json(),
                                   const Kwargs& config = {}) {
  return build_invoker(model_id, credentials, config, lm_table());
}

// Reads the argument as a SecretString object, so it also checks that the credential was wrapped
// and not passed on as plain JSON.
std::string secret(const TestInvoker& invoker, std::string_view name) {
  return invoker.kwargs.object<SecretString>(name).reveal();
}

TEST(BuildInvoker, LogsTheRoutedConfigurationExactly) {
  LogCapture capture;
  auto invoker = build("openai/gpt-5-nano");
  EXPECT_EQ(invoker->class_name, "OpenAILMInvoker");
  // Without credentials the key argument is left out altogether, not passed as null.
  EXPECT_EQ(invoker->kwargs.names(), std::vector<std::string>{"model_name"});
  EXPECT_EQ(invoker->kwargs.json("model_name"), "gpt-5-nano");
  auto records = capture.records();
  std::vector<std::string> mine;
  for (const auto& record : records) {
    // The capture may hold records from other loggers, so only those of the builder are counted.
    if (record.logger == "morv_inference.utils.build_invoker") {
      EXPECT_EQ(record.level, LogLevel::kInfo);
      mine.push_back(record.message);
    }
  }
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_EQ(mine[0],
            "Building 'OpenAILMInvoker' with the following config:\n{'model_name': 'gpt-5-nano'}");
}

TEST(BuildInvoker, RoutesPathAndNameByProvider) {
  // The URL has colons of its own, after "http" and before the port, so the split has to fall on
  // the last one to leave "my-model" as the name.
  auto with_url = build("openai/http://localhost:8000/v1:my-model");
  EXPECT_EQ(with_url->kwargs.json("base_url"), "http://localhost:8000/v1");
  EXPECT_EQ(with_url->kwargs.json("model_name"), "my-model");

  // An id without a URL leaves the base_url of the configuration in place.
  auto kept = build("openai/gpt-5", Json(), Kwargs{{"base_url", "http://proxy/v1"}});
  EXPECT_EQ(kept->kwargs.json("base_url"), "http://proxy/v1");

  auto azure = build("azure-openai/https://x.openai.azure.com/openai/v1:dep");
  EXPECT_EQ(azure->kwargs.names(),
            (std::vector<std::string>{"azure_endpoint", "azure_deployment"}));
  EXPECT_EQ(azure->kwargs.json("azure_endpoint"), "https://x.openai.azure.com/openai/v1");
  EXPECT_EQ(azure->kwargs.json("azure_deployment"), "dep");

  // Datasaur takes everything after the provider as the URL and has no model name, so the colon
  // after "https" must not split it.
  auto datasaur = build("datasaur/https://deploy.example/api/7");
  EXPECT_EQ(datasaur->kwargs.names(), std::vector<std::string>{"base_url"});
  EXPECT_EQ(datasaur->kwargs.json("base_url"), "https://deploy.example/api/7");

  // Only the first slash ends the provider; later ones belong to the model id.
  auto litellm = build("litellm/openai/gpt-4o-mini");
  EXPECT_EQ(litellm->kwargs.json("model_id"), "openai/gpt-4o-mini");

  auto langchain = build("langchain/langchain_openai.ChatOpenAI:gpt-4o-mini");
  EXPECT_EQ(langchain->kwargs.json("model_class_path"), "langchain_openai.ChatOpenAI");
  EXPECT_EQ(langchain->kwargs.json("model_name"), "gpt-4o-mini");
}

TEST(BuildInvoker, RoutesStringCredentials) {
  EXPECT_EQ(secret(*build("openai/gpt-5", Json("sk-arg")), "api_key"), "sk-arg");
  // Google strings ending in ".json" are taken as a path to a credentials file. The match is
  // case-sensitive, so the upper-case variant below goes through as a key.
  EXPECT_EQ(build("google/gemini", Json("/keys/sa.json"))->kwargs.json("credentials_path"),
            "/keys/sa.json");
  EXPECT_EQ(secret(*build("google/gemini", Json("/keys/SA.JSON")), "api_key"), "/keys/SA.JSON");
  // For Datasaur the text itself decides between the two arguments: "ds-abc" becomes the API key
  // and "jwe-secret" the JWE secret.
  EXPECT_EQ(secret(*build("datasaur/https://d/1", Json("ds-abc")), "api_key"), "ds-abc");
  EXPECT_EQ(secret(*build("datasaur/https://d/1", Json("jwe-secret")), "jwe_secret_or_config"),
            "jwe-secret");
  EXPECT_EQ(secret(*build("portkey/gpt", Json("pk")), "api_key"), "pk");

  // A caller's "api_key" entry reaches the class, unlogged; a credential replaces it.
  LogCapture capture;
  auto from_config = build("openai/gpt-5", Json(), Kwargs{{"api_key", "sk-config"}});
  EXPECT_EQ(
      morv_inference::internal::secret_text_kwarg(from_config->kwargs, "api_key", "FakeInvoker")
          ->reveal(),
      "sk-config");
  EXPECT_EQ(capture.count(LogLevel::kInfo, "sk-config"), 0u);
  auto replaced = build("openai/gpt-5", Json("sk-arg"), Kwargs{{"api_key", "sk-config"}});
  EXPECT_EQ(secret(*replaced, "api_key"), "sk-arg");
  // The credential takes over the existing entry, so "api_key" appears once and keeps its place
  // ahead of the model name.
  EXPECT_EQ(replaced->kwargs.names(), (std::vector<std::string>{"api_key", "model_name"}));
}

TEST(BuildInvoker, CredentialsFallBackToTheEnvironment) {
  ::setenv("MORV_TEST_OPENAI_KEY", "sk-env", 1);
  EXPECT_EQ(build("openai/gpt-5")->api_key->reveal(), "sk-env");
  EXPECT_EQ(build("openai/gpt-5", Json("sk-arg"))->api_key->reveal(), "sk-arg");
  ::unsetenv("MORV_TEST_OPENAI_KEY");
  // The variable is gone again and so is the key, which shows that the environment is read on each
  // build. Removing it also keeps the value from leaking into other tests.
  EXPECT_FALSE(build("openai/gpt-5")->api_key.has_value());
}

TEST(BuildInvoker, RoutesDictionaryCredentials) {
  auto bedrock =
      build("bedrock/anthropic.claude", Json{{"access_key_id", "AKIA"}, {"region", "us-east-1"}});
  // Bedrock picks the names it knows from the mapping: a missing one is passed as null and an
  // unknown one such as "region" is dropped.
  EXPECT_EQ(secret(*bedrock, "access_key_id"), "AKIA");
  EXPECT_TRUE(bedrock->kwargs.json("secret_access_key").is_null());
  EXPECT_FALSE(bedrock->kwargs.contains("region"));

  const Json info = {{"type", "service_account"}, {"project_id", "p"}};
  // Google and Datasaur receive the whole mapping under a single argument.
  EXPECT_EQ(build("google/gemini", info)->kwargs.json("credentials_info"), info);

  const Json jwe = {{"secret", "s"}, {"alg", "dir"}};
  EXPECT_EQ(build("datasaur/https://d/1", jwe)->kwargs.json("jwe_secret_or_config"), jwe);

  // Portkey passes on the entries it recognises and drops the others, which the class would
  // otherwise reject.
  auto portkey = build("portkey/gpt", Json{{"provider", "openai"}, {"other", 1}});
  EXPECT_EQ(portkey->kwargs.json("provider"), "openai");
  EXPECT_FALSE(portkey->kwargs.contains("other"));

  // A mapping means nothing to OpenAI: no key is passed.
  EXPECT_FALSE(build("openai/gpt-5", Json{{"api_key", "x"}})->kwargs.contains("api_key"));
}

TEST(BuildInvoker, MergesLangChainCredentialsIntoACopy) {
  const Kwargs config{{"model_kwargs", {{"temperature", 0.2}, {"max_tokens", 500}}}};
  LogCapture capture;
  auto invoker = build("langchain/langchain_openai.ChatOpenAI:gpt-4o-mini",
                       Json{{"temperature", 0.5}, {"api_key", "sk-lc"}}, config);
  // Credentials win over the configured values: temperature goes from 0.2 to 0.5, max_tokens stays
  // and the key is added.
  EXPECT_EQ(invoker->kwargs.json("model_kwargs"),
            Json::parse(R"({"temperature": 0.5, "max_tokens": 500, "api_key": "sk-lc"})"));
  EXPECT_EQ(config.json("model_kwargs"), Json::parse(R"({"temperature": 0.2, "max_tokens": 500})"));
  // The log shows the state before the merge, hence 0.2 and no key.
  EXPECT_TRUE(
      capture.contains(LogLevel::kInfo, "'model_kwargs': {'temperature': 0.2, 'max_tokens': 500}"));
  EXPECT_EQ(capture.count(LogLevel::kInfo, "sk-lc"), 0u);
}

TEST(BuildInvoker, LogsNoSecretAtAnyDepthAndLeavesTheCallerConfiguration) {
  const Kwargs config{
      {"temperature", 0.1},
      {"default_headers", {{"Authorization", "Bearer h"}}},
      {"extra",
       {{"nested", {{"password", "p"}, {"keep", true}}}, {"list", {{{"access_token", "t"}}}}}},
      {"connection_config", {{"user", "u"}}}};
  LogCapture capture;
  // The fake class does not accept "extra" or the header and connection entries, so construction
  // fails. The log line under test has been written by then.
  EXPECT_THROW(build("openai/gpt-5", Json("sk-1"), config), morv_core::TypeError);
  const auto infos = capture.messages(LogLevel::kInfo);
  ASSERT_EQ(infos.size(), 1u);
  // A secret key is removed together with its whole value, at the top level as well as inside
  // nested mappings and lists. The list item that held only a token remains as an empty mapping.
  EXPECT_EQ(infos[0],
            "Building 'OpenAILMInvoker' with the following config:\n{'temperature': 0.1, 'extra': "
            "{'nested': {'keep': True}, 'list': [{}]}, 'model_name': 'gpt-5'}");
  EXPECT_EQ(config.size(), 4u);
  EXPECT_FALSE(config.contains("model_name"));
}

// The part before the "@" is replaced with "***" and everything from the "?" on is cut, also for
// URLs inside a nested list.
TEST(BuildInvoker, LoggedUrlsLoseUserInformationAndQuery) {
  const Kwargs config{{"base_url", "https://user:pw@llm.example.com/v1?key=sk-q"},
                      {"extra", {{"endpoints", {"http://a:b@h.example/x?sig=s"}}}}};
  LogCapture capture;
  EXPECT_THROW(build("openai/gpt-5", Json("sk-1"), config), morv_core::TypeError);
  const auto infos = capture.messages(LogLevel::kInfo);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_NE(infos[0].find("'base_url': 'https://***@llm.example.com/v1'"), std::string::npos)
      << infos[0];
  EXPECT_NE(infos[0].find("'endpoints': ['http://***@h.example/x']"), std::string::npos);
  // Searching for fragments instead of whole values also catches a URL that was only partly
  // masked.
  for (const char* secret : {"pw@", "sk-q", "sig=", "a:b"})
    EXPECT_EQ(infos[0].find(secret), std::string::npos) << secret;
}

TEST(BuildInvoker, ReusedConfigurationCarriesNoEarlierCredentials) {
  const Kwargs config{{"temperature", 0.3}};
  LogCapture capture;
  build("openai/gpt-5", Json("sk-first"), config);
  build("openai/gpt-5", Json("sk-second"), config);
  const auto infos = capture.messages(LogLevel::kInfo);
  ASSERT_EQ(infos.size(), 2u);
  // The keys differ between the two builds, so equal messages mean that neither key was logged and
  // the first left no trace in the second.
  EXPECT_EQ(infos[0], infos[1]);
  EXPECT_EQ(config.names(), std::vector<std::string>{"temperature"});
}

TEST(BuildInvoker, RejectsAProviderOutsideTheTable) {
  // Anthropic is a known provider and has an entry in the other table, so the refusal below
  // depends on the table passed in, and the message lists just these three entries.
  ProviderToInvokerMap<TestInvoker> dm_table = {
      {ModelProvider::kOpenAI, test_class("OpenAIDMInvoker", {"model_name", "api_key"})},
      {ModelProvider::kOpenRouter, test_class("OpenRouterDMInvoker", {"model_name", "api_key"})},
      {ModelProvider::kZuduDore, test_class("ZuduDoreDMInvoker", {"model_name", "api_key"})},
  };
  LogCapture capture;
  try {
    build_invoker("anthropic/claude", Json(), {}, dm_table);
    FAIL() << "expected an error";
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "Invalid model provider: 'anthropic'.\nValid providers include:\n- 'openai'\n- "
                 "'openrouter'\n- 'zududore'");
  }
  // The provider is refused before anything is logged.
  EXPECT_TRUE(capture.messages(LogLevel::kInfo).empty());
  EXPECT_THROW(build("no-slash"), morv_core::ValueError);
}

TEST(BuildInvoker, ConstructorErrorsPassThroughAfterTheLog) {
  LogCapture capture;
  try {
    // A string credential becomes "api_key" for LiteLLM, whose class accepts only "model_id". The
    // error from the constructor must reach the caller unchanged.
    build("litellm/openai/gpt-4o-mini", Json("sk"));
    FAIL() << "expected an error";
  } catch (const morv_core::TypeError& error) {
    EXPECT_STREQ(error.what(), "LiteLLMLMInvoker() got an unexpected keyword argument 'api_key'");
  }
  EXPECT_EQ(capture.messages(LogLevel::kInfo).size(), 1u);
}

TEST(SecretConfigKey, NamesSecretsButNotCounts) {
  // Different spellings must all match: camel case, hyphens, capitals and plurals. Containers such
  // as "default_headers" and "client_config" count as secret as a whole.
  for (std::string_view name :
       {"api_key", "apiKey", "x-api-key", "secret_access_key", "access_token", "password",
        "credentials_info", "Authorization", "default_headers", "client_config",
        "connection_config", "jwe_secret_or_config", "api_keys", "secrets", "passphrase", "pwd",
        "refresh_tokens", "db_passwords", "cookies"}) {
    EXPECT_TRUE(morv_inference::utils::is_secret_config_key(name)) << name;
  }
  // Looking for "token" alone would not do: "refresh_tokens" is a secret, while "max_tokens" is a
  // count and "tokenizer" merely contains the word. Hiding these would remove useful settings from
  // the log.
  for (std::string_view name :
       {"max_tokens", "model_kwargs", "temperature", "base_url", "model_name", "tokenizer",
        "max_output_tokens", "max_completion_tokens", "budget_tokens", "max_new_tokens"}) {
    EXPECT_FALSE(morv_inference::utils::is_secret_config_key(name)) << name;
  }
}

}  // namespace
