/*
 * Runs the Hugging Face embedding invoker against a scripted HTTP server and checks token lookup,
 * request shape, answer handling and error types. The `at` helper builds arguments that point at
 * the server, and routes are registered before the first invoke call so that a reply exists when
 * the request arrives. Invoke calls return awaitables, which `morv_test::run` drives to
 * completion, so vectors and exceptions both surface there.
 */
#include "morv_inference/em_invoker/huggingface_em_invoker.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"

namespace morv_inference::em_invoker {
namespace {

using morv_core::Json;
using morv_test::Reply;

HuggingFaceEMInvokerArgs at(const morv_test::ProviderServer& server, Json extra = Json::object()) {
  HuggingFaceEMInvokerArgs args;
  args.api_key = morv_core::SecretString("hf_test");
  args.model_kwargs = std::move(extra);
  // Set after `extra` is moved in, so the server's address replaces a `base_url` passed by the
  // caller.
  args.model_kwargs["base_url"] = server.base_url() + "/pipeline/feature-extraction";
  return args;
}

TEST(HuggingFaceEMInvokerTest, TokenFromArgumentOrEnvironment) {
  {
    morv_test::ScopedEnv token("HF_TOKEN", "hf_env");
    // An empty key counts as not provided, so creation falls back to the environment and succeeds.
    EXPECT_NO_THROW(HuggingFaceEMInvoker::create("m", {.api_key = morv_core::SecretString("")}));
  }
  // An empty variable is treated like a missing one, which leaves no source for the token.
  morv_test::ScopedEnv empty("HF_TOKEN", "");
  try {
    HuggingFaceEMInvoker::create("m");
    FAIL();
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "If `api_key` is not provided, the `HF_TOKEN` environment variable must be set.");
  }
  // The token has its own argument; passing it again through `model_kwargs` is rejected at
  // creation, even beside a valid key.
  EXPECT_THROW(HuggingFaceEMInvoker::create("m", {.api_key = morv_core::SecretString("k"),
                                                  .model_kwargs = Json{{"token", "x"}}}),
               morv_core::TypeError);
}

TEST(HuggingFaceEMInvokerTest, OneRequestPerTextInInputOrder) {
  morv_test::ProviderServer server("/hf");
  server.http().route(
      "POST", "/hf/pipeline/feature-extraction", [](const morv_test::RecordedRequest& request) {
        const std::string text = request.json()["inputs"];
        if (text == "Hi, who are you?") {
          return Reply::text(morv_test::read_fixture(
                                 "embeddings/huggingface/sentence-transformers-1d.response.json"),
                             "application/json");
        }
        // Answers with one row inside an outer array, so "abc" yields [[3.0, 1.0]]. The test
        // expects {3.0, 1.0}, which means the outer level is removed.
        return Reply::json(Json::array({Json::array({static_cast<double>(text.size()), 1.0})}));
      });
  EMInvokerOptions options;
  options.default_hyperparameters = Json{{"normalize", true}};
  auto invoker =
      HuggingFaceEMInvoker::create("sentence-transformers/all-MiniLM-L6-v2", at(server), options);
  const auto vectors = morv_test::run(invoker->invoke_many({"Hi, who are you?", "abc"}));
  ASSERT_EQ(vectors.size(), 2u);
  EXPECT_EQ(vectors[0].size(), 384u);
  EXPECT_EQ(vectors[0][0], -0.015488003380596638);
  // The first number is the text's length, so 3.0 ties this vector to "abc" and proves that
  // results follow input order.
  EXPECT_EQ(vectors[1], (Vector{3.0, 1.0}));
  // `inputs` holds a single string per request, so two texts cost two requests.
  EXPECT_EQ(server.request_count(), 2u);
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Bearer hf_test");
    EXPECT_EQ(request.json()["parameters"], (Json{{"normalize", true}}));
  }
  EXPECT_EQ(invoker->model_id(), "huggingface/sentence-transformers/all-MiniLM-L6-v2");

  // Usable after a release: the next call opens new connections.
  morv_test::run(invoker->release_resources());
  // Releasing twice in a row must be harmless, and the call after it must still work.
  morv_test::run(invoker->release_resources());
  EXPECT_EQ(morv_test::run(invoker->invoke_one("abcd")), (Vector{4.0, 1.0}));
}

TEST(HuggingFaceEMInvokerTest, LoadingModelAndTokenLevelAnswers) {
  morv_test::ProviderServer loading("/hf");
  loading.error("POST", "/pipeline/feature-extraction", 503,
                "embeddings/huggingface/error-model-loading-503.response.json");
  // Only the common base type is required here, so the test does not fix which subclass a 503
  // becomes.
  EXPECT_THROW(morv_test::run(HuggingFaceEMInvoker::create("facebook/bart-base", at(loading))
                                  ->invoke_one("Hi, who are you?")),
               exceptions::BaseInvokerError);

  morv_test::ProviderServer tokens("/hf");
  tokens.json("POST", "/pipeline/feature-extraction",
              "embeddings/huggingface/transformers-token-level-3d.response.json");
  // A token-level answer has one level of nesting too many to be a single vector per text. It
  // arrives with a success reply, so the failure has to come from the shape check.
  EXPECT_THROW(morv_test::run(HuggingFaceEMInvoker::create("facebook/bart-base", at(tokens))
                                  ->invoke_one("Hi, who are you?")),
               exceptions::ProviderInternalError);
}

}  // namespace
}  // namespace morv_inference::em_invoker
