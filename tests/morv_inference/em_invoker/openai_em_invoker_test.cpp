/*
 * Covers the OpenAI embedding invoker and its Azure variant: exact request bodies, decoding,
 * rejected answers, and who owns the HTTP client. `local` directs an invoker to the scripted
 * server and `persistent` selects a client that outlives a call, optionally shared through a
 * manager. `fails_with` turns an expected exception into a boolean. The lifecycle tests rely on
 * the number of accepted connections, so the order of their invoke and release steps is part of
 * what they check.
 */
#include "morv_inference/em_invoker/openai_em_invoker.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/client_management/client_manager.hpp"
#include "morv_inference/em_invoker/azure_openai_em_invoker.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "tests/support/client_modes.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"

namespace morv_inference::em_invoker {
namespace {

using morv_core::Json;
using morv_test::Reply;

OpenAIEMInvokerArgs local(const morv_test::ProviderServer& server, std::string key = "sk-test") {
  OpenAIEMInvokerArgs args;
  args.api_key = morv_core::SecretString(std::move(key));
  args.base_url = server.base_url();
  return args;
}

// Without a manager the invoker keeps a persistent client of its own; with one, invokers using the
// same manager can share a client.
EMInvokerOptions persistent(std::shared_ptr<client_management::ClientManager> manager = nullptr) {
  EMInvokerOptions options;
  options.client_config = schema::ClientConfig::create(schema::ClientLifecycle::kPersistent,
                                                       nullptr, std::move(manager));
  return options;
}

// Runs the awaitable and reports whether it threw `Error` or a type derived from it. Another
// exception type escapes and fails the test, so false means that the call succeeded.
template <class Error, class Awaitable>
bool fails_with(Awaitable awaitable) {
  try {
    morv_test::run(std::move(awaitable));
  } catch (const Error&) {
    return true;
  }
  return false;
}

TEST(OpenAIEMInvokerTest, AsksForBase64AndDecodesFloat32) {
  morv_test::ProviderServer server;
  server.json("POST", "/embeddings", "embeddings/openai/te3-small-base64-query.response.json");
  auto invoker = OpenAIEMInvoker::create("text-embedding-3-small", local(server));
  const Vector vector = morv_test::run(invoker->invoke_one("Hello, world!"));

  // Compared as raw text, which fixes the member order as well as the values: `input`, `model`,
  // then the added `encoding_format`. A single text is still sent as a list.
  EXPECT_EQ(server.body(0), R"({"input":["Hello, world!"],"model":"text-embedding-3-small",)"
                            R"("encoding_format":"base64"})");
  const auto request = server.last_request();
  EXPECT_EQ(request.path, "/v1/embeddings");
  EXPECT_EQ(request.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  // The recording's first, second and last float32 values, widened exactly.
  ASSERT_EQ(vector.size(), 1536u);
  // The `f` suffix rounds the literal to float32 before widening, as decoding does. A plain double
  // literal could differ in the last digits and break the exact comparison.
  EXPECT_EQ(vector[0], static_cast<double>(-0.019193023443222046f));
  EXPECT_EQ(vector[1], static_cast<double>(-0.025299284607172012f));
  EXPECT_EQ(vector.back(), static_cast<double>(-0.010618705302476883f));
  // The id includes the base URL because the server is not the default endpoint.
  EXPECT_EQ(invoker->model_id(), "openai/" + server.base_url() + ":text-embedding-3-small");
}

TEST(OpenAIEMInvokerTest, CallersOwnEncodingAndHyperparametersAreSentUnchanged) {
  morv_test::ProviderServer server;
  server.json("POST", "/embeddings", "embeddings/openai/ada-002-full-1536.response.json");
  EMInvokerOptions options;
  // Supplying `encoding_format` suppresses the base64 default. The non-ASCII user name shows that
  // the body keeps UTF-8 characters and does not escape them.
  options.default_hyperparameters = Json{{"encoding_format", "float"}, {"user", "ü-1"}};
  auto invoker = OpenAIEMInvoker::create("text-embedding-ada-002", local(server), options);
  const Vector vector = morv_test::run(invoker->invoke_one("Hello world"));
  EXPECT_EQ(server.body(0), R"({"input":["Hello world"],"model":"text-embedding-ada-002",)"
                            R"("encoding_format":"float","user":"ü-1"})");
  ASSERT_EQ(vector.size(), 1536u);
  // These values come from decimal numbers in JSON and not from packed float32 data, so they are
  // compared as doubles.
  EXPECT_DOUBLE_EQ(vector[0], -0.005540426);
  EXPECT_DOUBLE_EQ(vector[1], 0.0047363234);

  // The request's own "input" or "model" is a duplicate: nothing is sent.
  EXPECT_TRUE(
      fails_with<exceptions::BaseInvokerError>(invoker->invoke_one("x", Json{{"model", "other"}})));
  // The count still stands at one from the successful call, so the duplicate was refused before
  // sending.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(OpenAIEMInvokerTest, ListTravelsInOneRequestInAnswerOrder) {
  morv_test::ProviderServer server;
  // The reply lists indexes 2, 0, 1 and holds plain number arrays, although the request asks for
  // base64.
  server.reply("POST", "/embeddings",
               Reply::json({{"object", "list"},
                            {"data", Json::array({{{"index", 2}, {"embedding", {3.0}}},
                                                  {{"index", 0}, {"embedding", {1.0}}},
                                                  {{"index", 1}, {"embedding", {2.0}}}})},
                            {"usage", {{"prompt_tokens", 3}, {"total_tokens", 3}}}}));
  auto invoker = OpenAIEMInvoker::create("m", local(server));
  const auto vectors = morv_test::run(invoker->invoke_many({"a", "b\n\"c\"", "d"}));
  // Vectors keep the order of the `data` array; `index` does not reorder them. Sorting by it would
  // give 1, 2, 3 instead of 3, 1, 2.
  EXPECT_EQ(vectors, (std::vector<Vector>{{3.0}, {1.0}, {2.0}}));
  EXPECT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.body(0),
            R"({"input":["a","b\n\"c\"","d"],"model":"m","encoding_format":"base64"})");
}

TEST(OpenAIEMInvokerTest, ErrorsAndMisshapenAnswers) {
  morv_test::ProviderServer server;
  server.error("POST", "/embeddings", 404,
               "embeddings/openai/error-model-not-found-404.response.json");
  auto invoker = OpenAIEMInvoker::create("nope", local(server));
  EXPECT_TRUE(fails_with<exceptions::ModelNotFoundError>(invoker->invoke_one("a")));

  // Here only the common base type is required, unlike the 404 above, which must map to a specific
  // one.
  morv_test::ProviderServer limits;
  limits.error("POST", "/embeddings", 400,
               "embeddings/openai/error-max-tokens-per-request.response.json");
  EXPECT_TRUE(fails_with<exceptions::BaseInvokerError>(
      OpenAIEMInvoker::create("m", local(limits))->invoke_one("a")));

  // One text is sent, and each reply breaks a different rule: two vectors for one input, a null
  // vector, a non-numeric element, an empty vector, base64 that decodes to three bytes and so
  // cannot hold a float32, and no `data` at all.
  for (const Json& answer :
       {Json{{"data", Json::array({{{"embedding", {1.0}}}, {{"embedding", {2.0}}}})}},
        Json{{"data", Json::array({{{"embedding", nullptr}}})}},
        Json{{"data", Json::array({{{"embedding", {1.0, "x"}}}})}},
        Json{{"data", Json::array({{{"embedding", Json::array()}}})}},
        Json{{"data", Json::array({{{"embedding", "AAAA"}}})}}, Json{{"object", "list"}}}) {
    morv_test::ProviderServer odd;
    // The reply is well-formed JSON with no error status set, so the exception must come from
    // validating its content.
    odd.reply("POST", "/embeddings", Reply::json(answer));
    EXPECT_TRUE(fails_with<exceptions::ProviderInternalError>(
        OpenAIEMInvoker::create("m", local(odd))->invoke_one("a")))
        << answer.dump();
  }
}

TEST(OpenAIEMInvokerTest, ClientKeywordsAndModelId) {
  OpenAIEMInvokerArgs args;
  args.api_key = morv_core::SecretString("sk-x");
  // The trailing slashes are deliberate: the id must still recognise the default endpoint, while
  // the client arguments keep the text as given.
  args.base_url = "https://api.openai.com/v1//";
  args.model_kwargs = Json{{"timeout", 1}, {"max_retries", 3}, {"organization", "org"}};
  EMInvokerOptions options;
  options.retry_config = Json{{"timeout", 5.0}};
  auto invoker = OpenAIEMInvoker::create("text-embedding-3-small", args, options);
  EXPECT_EQ(invoker->model_id(), "openai/text-embedding-3-small");
  // The retry configuration's 5.0 replaces the timeout of 1, and the client's retries are forced
  // from 3 to 0. `organization` is not overridden and passes through.
  EXPECT_EQ(invoker->client_kwargs(), (Json{{"timeout", 5.0},
                                            {"max_retries", 0},
                                            {"organization", "org"},
                                            {"base_url", "https://api.openai.com/v1//"}}));
  // The key must not appear in the exposed arguments, where printing them would reveal it.
  EXPECT_EQ(invoker->client_kwargs().dump().find("sk-x"), std::string::npos);
}

TEST(OpenAIEMInvokerTest, EphemeralClientPerCall) {
  morv_test::ProviderServer server;
  server.json("POST", "/embeddings", "embeddings/openai/te3-small-base64-query.response.json");
  auto invoker = OpenAIEMInvoker::create("m", local(server));
  // With the default configuration there is no lasting client to hand out, so asking for one is an
  // error.
  EXPECT_THROW(invoker->client(), morv_core::RuntimeError);
  const auto call = [&]() -> boost::asio::awaitable<void> {
    // `EXPECT` is used because a fatal `ASSERT` macro expands to a plain `return`, which a
    // coroutine cannot contain.
    EXPECT_EQ((co_await invoker->invoke_one("a")).size(), 1536u);
  };
  morv_test::expect_a_client_per_call(server.http(), {call, call});
  // Releasing must also work when no client is being kept.
  morv_test::run(invoker->release_resources());
}

TEST(OpenAIEMInvokerTest, PersistentClientIsKeptReleasedAndRebuilt) {
  morv_test::ProviderServer server;
  server.json("POST", "/embeddings", "embeddings/openai/te3-small-base64-query.response.json");
  auto invoker = OpenAIEMInvoker::create("m", local(server), persistent());
  // Obtained before any request, so the persistent client is already available at this point.
  const auto first = invoker->client();
  ASSERT_NE(first, nullptr);
  // The lambda is called at once and its closure lives until the end of the full statement. `run`
  // finishes within that statement, so the captured references stay valid across each suspension.
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    co_await invoker->invoke_one("a");
    co_await invoker->invoke_one("b");
    // Two calls over one accepted connection show that the client was reused.
    EXPECT_EQ(server.http().accept_count(), 1u);
    co_await invoker->release_resources();
    EXPECT_TRUE(first->is_closed());
    // The server notices the disconnect on its own schedule, so the test waits for it and does not
    // read a count immediately.
    EXPECT_TRUE(server.http().wait_for_closed(1));
    co_await invoker->invoke_one("c");
    // The call after a release has built a different client, which the second accepted connection
    // confirms.
    EXPECT_NE(invoker->client(), first);
    EXPECT_EQ(server.http().accept_count(), 2u);
    co_await invoker->release_resources();
  }());
}

TEST(OpenAIEMInvokerTest, SharedClientBelongsToTheManager) {
  morv_test::ProviderServer server;
  server.json("POST", "/embeddings", "embeddings/openai/te3-small-base64-query.response.json");
  auto manager = std::make_shared<client_management::ClientManager>();
  // Both invokers take the same options and so the same manager; with equal settings they receive
  // one client.
  const auto options = persistent(manager);
  auto first = OpenAIEMInvoker::create("m", local(server), options);
  auto second = OpenAIEMInvoker::create("m", local(server), options);
  ASSERT_NE(first->client(), nullptr);
  EXPECT_EQ(first->client(), second->client());
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    co_await first->invoke_one("a");
    co_await second->invoke_one("b");
    // Releasing one invoker must not close a client that the other still uses. The next call
    // confirms it by staying on the single connection.
    co_await first->release_resources();
    EXPECT_FALSE(second->client()->is_closed());
    co_await first->invoke_one("c");
    EXPECT_EQ(server.http().accept_count(), 1u);
    // Only the manager's release closes the shared client, and both invokers are affected.
    co_await manager->release_resources();
    EXPECT_TRUE(second->client()->is_closed());
  }());
}

TEST(AzureOpenAIEMInvokerTest, KeyEndpointAndDeployment) {
  morv_test::ProviderServer server("/openai/v1");
  server.json("POST", "/embeddings", "embeddings/openai/te3-small-base64-query.response.json");
  const std::string endpoint = server.base_url();
  {
    morv_test::ScopedEnv unset("AZURE_OPENAI_API_KEY", nullptr);
    try {
      // The endpoint is wrong too, yet the expected error concerns the key, so the key is checked
      // first.
      AzureOpenAIEMInvoker::create("https://wrong.example/v2", "dep");
      FAIL();
    } catch (const morv_core::ValueError& error) {
      EXPECT_STREQ(error.what(),
                   "If `api_key` is not provided, the `AZURE_OPENAI_API_KEY` environment variable "
                   "must be set.");
    }
  }
  // Set only after the scope above has restored the variable, so the two overrides do not overlap.
  morv_test::ScopedEnv key("AZURE_OPENAI_API_KEY", "env-key");
  // The suffix check is strict: a trailing slash, another version and different letter case are
  // each refused.
  for (const std::string& bad : std::vector<std::string>{
           endpoint + "/", "https://x.example/openai/v2", "https://x.example/OpenAI/v1"}) {
    try {
      // The empty key falls back to the environment value, which lets creation get as far as the
      // endpoint check.
      AzureOpenAIEMInvoker::create(bad, "dep", {.api_key = morv_core::SecretString("")});
      FAIL() << bad;
    } catch (const exceptions::ProviderInvalidArgsError& error) {
      EXPECT_EQ(std::string(error.what()),
                "[AzureOpenAIEMInvoker] The Azure OpenAI endpoint must end with '/openai/v1'. "
                "Received: '" +
                    bad + "'.");
    }
  }
  auto invoker = AzureOpenAIEMInvoker::create(endpoint, "my-deployment");
  EXPECT_EQ(invoker->model_id(), "azure-openai/" + endpoint + ":my-deployment");
  EXPECT_EQ(invoker->model_provider(), "azure-openai");
  morv_test::run(invoker->invoke_one("a"));
  EXPECT_EQ(server.last_request().path, "/openai/v1/embeddings");
  EXPECT_EQ(server.last_request().header("Authorization"), "Bearer env-key");
  // The deployment name travels as `model` in the body and does not appear in the path.
  EXPECT_EQ(server.body(0),
            R"({"input":["a"],"model":"my-deployment","encoding_format":"base64"})");
}

}  // namespace
}  // namespace morv_inference::em_invoker
