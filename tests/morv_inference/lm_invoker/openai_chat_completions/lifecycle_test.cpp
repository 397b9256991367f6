/*
 * Checks how invokers obtain, keep and share their HTTP client, which settings that client gets,
 * and how the builder turns a model id into an invoker. The lifecycle tests pass a ClientConfig to
 * invoker_with, register replies on a ProviderServer and leave the counting of connections to
 * shared helpers. The argument and telemetry tests inspect values without making a call. The
 * builder tests change process-wide environment variables, so each variable is set only around the
 * build that needs it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_inference/client_management/client_manager.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "morv_inference/lm_invoker/openai_chat_completions_compatible.hpp"
#include "morv_inference/lm_invoker/openai_chat_completions_lm_invoker.hpp"
#include "morv_inference/utils/openai.hpp"
#include "platform/openai/client.hpp"
#include "tests/support/client_modes.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_inference::lm_invoker::LMInvokerOptions;
using morv_inference::lm_invoker::OpenAIChatCompletionsArgs;
using morv_inference::lm_invoker::OpenAIChatCompletionsLMInvoker;
using morv_inference::schema::ClientConfig;
using morv_inference::schema::ClientLifecycle;
using morv_inference::schema::LMInput;
using morv_test::ProviderServer;

constexpr const char* kPath = "/chat/completions";

// Takes a plain URL rather than a server, because several tests here never connect and need only
// an address to compare.
OpenAIChatCompletionsArgs args_for(const std::string& base_url, std::string key = "sk-test") {
  OpenAIChatCompletionsArgs args;
  args.api_key = morv_core::SecretString(std::move(key));
  args.base_url = base_url;
  return args;
}

// The key can be varied while the URL and the config stay the same, which is how the sharing test
// produces a different connection identity.
std::shared_ptr<OpenAIChatCompletionsLMInvoker> invoker_with(
    const std::string& base_url, std::shared_ptr<const ClientConfig> config,
    std::string key = "sk-test") {
  LMInvokerOptions options;
  options.client_config = morv_inference::lm_invoker::ClientConfigArg(std::move(config));
  return OpenAIChatCompletionsLMInvoker::create("m", args_for(base_url, std::move(key)),
                                                std::move(options));
}

// Reaches the telemetry name the model-call span records.
class TelemetryProbe : public OpenAIChatCompletionsLMInvoker {
 public:
  // Assembles the model id by hand, the way the URL determines it, then asks the finished invoker
  // for its name.
  static std::string name_for(std::string base_url) {
    morv_inference::schema::ModelId id;
    id.provider = morv_inference::schema::ModelProvider::kOpenAIChatCompletions;
    id.name = "m";
    // The path must be derived before the next statement moves base_url away.
    id.path = morv_inference::utils::get_openai_model_id_path(base_url);
    auto probe = initialized(std::shared_ptr<TelemetryProbe>(
        new TelemetryProbe(std::move(id), args_for(std::move(base_url)), {})));
    return probe->_get_otel_provider_name();
  }

 private:
  using OpenAIChatCompletionsLMInvoker::OpenAIChatCompletionsLMInvoker;
};

TEST(ChatCompletionsClient, EphemeralClientPerCallOnEveryPath) {
  ProviderServer server;
  // The three replies line up with the three calls below: an answer, a 400, and an answer again.
  server.json("POST", kPath, "openai_chat_completions/selfhosted-no-usage.json");
  server.error("POST", kPath, 400,
               "openai_chat_completions/reasoning-model-legacy-parameter-error.json");
  server.json("POST", kPath, "openai_chat_completions/selfhosted-no-usage.json");
  auto invoker = invoker_with(server.base_url(), ClientConfig::create());
  // There is no client to hand out between calls in this mode, so the accessor throws instead of
  // creating one.
  EXPECT_EQ(morv_test::value_error_of<morv_core::RuntimeError>([&] { invoker->client(); }),
            "Client property is not accessible in ephemeral mode.");
  // A fresh client, and so a fresh connection, for each call, the failed one
  // included: the keep-alive pool of a closed client is never reused.
  morv_test::expect_a_client_per_call(
      server.http(),
      {morv_test::answering_call(*invoker), morv_test::failing_call<std::exception>(*invoker),
       morv_test::answering_call(*invoker)});
}

TEST(ChatCompletionsClient, PersistentClientLivesUntilReleased) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/selfhosted-no-usage.json");
  // The same kind of invoker with a persistent config. Its client is kept between calls, so the
  // helper can expect one client where the test above expects one per call.
  auto invoker =
      invoker_with(server.base_url(), ClientConfig::create(ClientLifecycle::kPersistent));
  morv_test::expect_one_kept_client(*invoker, &server.http());
}

TEST(ChatCompletionsClient, SharedFromAManagerWhileTheIdentityMatches) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/selfhosted-no-usage.json");
  // The manager sits in the config, and both invokers hold the same config, which is what lets
  // them meet on one client.
  auto manager = std::make_shared<morv_inference::client_management::ClientManager>();
  auto config = ClientConfig::create(ClientLifecycle::kPersistent, nullptr, manager);
  auto first = invoker_with(server.base_url(), config);
  auto second = invoker_with(server.base_url(), config);
  // Only the key differs. The mismatch is refused while the invoker is being created, so a client
  // opened with one key cannot serve an invoker that was given another.
  EXPECT_EQ(morv_test::error_of([&] { invoker_with(server.base_url(), config, "sk-other"); }),
            "ClientConfig reused across invokers with different connection identity. Build one "
            "ClientConfig per distinct api_key/base_url.");
  morv_test::expect_one_shared_client(*first, *second, *manager, &server.http());
}

TEST(ChatCompletionsClient, ClientArgumentsAndTheirPrecedence) {
  OpenAIChatCompletionsArgs args = args_for("http://127.0.0.1:9/v1");
  // The same settings come from several places. The timeout of 10.0 from the retry config beats
  // the 1 given here, max_retries becomes 0 instead of 5, and organization has no rival and passes
  // through.
  args.model_kwargs = {{"timeout", 1}, {"organization", "org-1"}, {"max_retries", 5}};
  LMInvokerOptions options;
  options.retry_config = morv_inference::lm_invoker::RetryConfigArg(Json{{"timeout", 10.0}});
  auto invoker = OpenAIChatCompletionsLMInvoker::create("m", args, std::move(options));
  const Json& kwargs = invoker->client_kwargs();
  EXPECT_EQ(kwargs["timeout"], 10.0);
  EXPECT_EQ(kwargs["max_retries"], 0);
  EXPECT_EQ(kwargs["organization"], "org-1");
  EXPECT_EQ(kwargs["base_url"], "http://127.0.0.1:9/v1");
  // The key is part of the identity but never held in clear.
  EXPECT_EQ(kwargs.dump().find("sk-test"), std::string::npos);
  // The identity does hold a string for the key, so two keys can be compared, but the check above
  // shows that the key itself is not in it.
  EXPECT_TRUE(kwargs["api_key"].is_string());

  auto defaults = OpenAIChatCompletionsLMInvoker::create("m", args_for("http://127.0.0.1:9/v1"));
  // With neither a retry config nor model_kwargs, the timeout is 30.0.
  EXPECT_EQ(defaults->client_kwargs()["timeout"], 30.0);

  // An empty value stands for none; any other that is no mapping is refused.
  OpenAIChatCompletionsArgs empty = args_for("http://127.0.0.1:9/v1");
  // An empty array is accepted although it is no mapping; the same array with one element is
  // refused below, and the message calls it a list.
  empty.model_kwargs = Json::array();
  EXPECT_TRUE(OpenAIChatCompletionsLMInvoker::create("m", empty));
  OpenAIChatCompletionsArgs bad = args_for("http://127.0.0.1:9/v1");
  bad.model_kwargs = Json::array({1});
  EXPECT_EQ(morv_test::typed_error_of([&] { OpenAIChatCompletionsLMInvoker::create("m", bad); }),
            "TypeError: OpenAIChatCompletionsLMInvoker argument 'model_kwargs' must be a mapping, "
            "not list");
}

TEST(ChatCompletionsClient, TelemetryProviderName) {
  // A final slash makes no difference, but the scheme and the version path do: the groq address
  // with http or with v2 is "unknown". An unlisted server is "unknown" too.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(morv_inference::OPENAI_DEFAULT_URL), "openai"},
      {std::string(morv_inference::OPENAI_DEFAULT_URL) + "/", "openai"},
      {"https://api.groq.com/openai/v1/", "groq"},
      {"https://api.together.xyz/v1", "togetherai"},
      {"https://api.groq.com/openai/v2", "unknown"},
      {"http://api.groq.com/openai/v1", "unknown"},
      {"http://localhost:8000/v1", "unknown"},
  };
  for (const auto& [base_url, expected] : cases) {
    EXPECT_EQ(TelemetryProbe::name_for(base_url), expected) << base_url;
  }
  // Runs over the table itself, so a newly added row is covered without touching this test.
  for (const auto& [provider, row] :
       morv_inference::lm_invoker::OPENAI_CHAT_COMPLETIONS_COMPATIBLE_PROVIDER_CONFIG) {
    EXPECT_EQ(TelemetryProbe::name_for(std::string(row.base_url)), morv_core::to_string(provider));
    // Rows are stored without a final slash, while the cases above show that a URL given with one
    // still matches.
    EXPECT_FALSE(row.base_url.ends_with("/"));
  }
}

// For each row, building must fail without the key variable and succeed with it. Unlike an invoker
// created directly, which reports a missing key only on the call, the builder throws at once.
TEST(ChatCompletionsBuilder, EveryCompatibleRowWithItsKeyVariable) {
  for (const auto& [provider, row] :
       morv_inference::lm_invoker::OPENAI_CHAT_COMPLETIONS_COMPATIBLE_PROVIDER_CONFIG) {
    // Copied into a std::string because the environment functions need a null-terminated name.
    const std::string variable(row.api_key_env);
    const std::string model_id = std::string(morv_core::to_string(provider)) + "/some-model";
    ::unsetenv(variable.c_str());
    try {
      morv_inference::lm_invoker::build_lm_invoker(model_id);
      ADD_FAILURE() << "no key error for " << model_id;
    } catch (const morv_core::ValueError& error) {
      EXPECT_EQ(std::string(error.what()), "If credentials are not provided, the " + variable +
                                               " environment variable must be set.");
    }
    ::setenv(variable.c_str(), "from-env", 1);
    // The builder returns a more general pointer. The cast gives null if another kind of invoker
    // was built, which the assertion below catches.
    auto invoker = std::dynamic_pointer_cast<OpenAIChatCompletionsLMInvoker>(
        morv_inference::lm_invoker::build_lm_invoker(model_id));
    ::unsetenv(variable.c_str());
    // Stands after the variable is cleared, because a failing ASSERT leaves the test at once and
    // would otherwise leave the key set for later tests.
    ASSERT_TRUE(invoker) << model_id;
    // The provider in the model id only selects the row. The invoker reports the common provider,
    // and the row shows in its base URL.
    EXPECT_EQ(invoker->model_provider(), "openai-chat-completions");
    EXPECT_EQ(invoker->model_name(), "some-model");
    EXPECT_EQ(invoker->client_kwargs()["base_url"], std::string(row.base_url));
  }
}

TEST(ChatCompletionsBuilder, ModelIdWithABaseUrlReachesThatServer) {
  ProviderServer server;
  server.json("POST", kPath, "openai_chat_completions/selfhosted-no-usage.json");
  // The base URL contains colons of its own, so the model name has to be what follows the last
  // one.
  auto invoker = morv_inference::lm_invoker::build_lm_invoker(
      "openai-chat-completions/" + server.base_url() + ":local-model", Json("sk-built"),
      morv_core::Kwargs{{"default_hyperparameters", {{"temperature", 0.1}}}});
  EXPECT_EQ(invoker->class_name(), "OpenAIChatCompletionsLMInvoker");
  auto output = morv_test::run(invoker->invoke(LMInput(std::string("Hi"))));
  EXPECT_EQ(output.text(), "Hi there!");
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer sk-built");
  // A default given to the builder reaches the body of a call that passes no settings itself.
  EXPECT_EQ(server.last_request().json()["temperature"], 0.1);
  // An argument the invoker does not know is refused during the build, before any request could
  // carry it.
  EXPECT_THROW(morv_inference::lm_invoker::build_lm_invoker(
                   "openai-chat-completions/" + server.base_url() + ":m", Json("k"),
                   morv_core::Kwargs{{"top_k", 3}}),
               morv_core::TypeError);
}

}  // namespace
