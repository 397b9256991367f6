/*
 * Builds the Cohere, Jina, Voyage, Twelve Labs and Bedrock invokers through the shared factory,
 * with credentials passed in and then with credentials from the environment. The first test checks
 * the chosen classes and scans the log for leaked keys; the second removes some variables again
 * and expects the build to fail. Everything happens at build time: no test here makes an embedding
 * call.
 */
#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/em_invoker/bedrock_em_invoker.hpp"
#include "morv_inference/em_invoker/build_em_invoker.hpp"
#include "morv_inference/em_invoker/cohere_em_invoker.hpp"
#include "morv_inference/em_invoker/jina_em_invoker.hpp"
#include "morv_inference/em_invoker/twelvelabs_em_invoker.hpp"
#include "morv_inference/em_invoker/voyage_em_invoker.hpp"
#include "tests/support/scoped_env.hpp"

namespace morv_inference::em_invoker {
namespace build_specialist_test {

using morv_core::Json;

// An empty create function marks a provider without an embedding invoker, so a true value in each
// of the twelve rows means all of them can be built.
TEST(BuildSpecialistEMInvokerTest, EveryRowBuilds) {
  ASSERT_EQ(PROVIDER_TO_EM_INVOKER_MAP->size(), 12u);
  for (const auto& [provider, row] : *PROVIDER_TO_EM_INVOKER_MAP) {
    EXPECT_TRUE(row.create) << row.name;
  }
  // Opened before the builds, so that the scan at the end covers their records.
  morv_core::LogCapture logs;
  EXPECT_NE(std::dynamic_pointer_cast<CohereEMInvoker>(
                build_em_invoker("cohere/embed-v4.0", Json("co-secret"))),
            nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<JinaEMInvoker>(
                build_em_invoker("jina/jina-clip-v2", Json("jina-secret"))),
            nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<VoyageEMInvoker>(
                build_em_invoker("voyage/voyage-3.5", Json("pa-secret"))),
            nullptr);
  EXPECT_NE(std::dynamic_pointer_cast<TwelveLabsEMInvoker>(
                build_em_invoker("twelvelabs/marengo3.0", Json("tlk-secret"))),
            nullptr);
  // Bedrock needs two values, so its credential is a JSON object instead of a string; its keys
  // match the field names of the invoker's arguments.
  auto bedrock = std::dynamic_pointer_cast<BedrockEMInvoker>(
      build_em_invoker("bedrock/amazon.titan-embed-text-v2:0",
                       Json{{"access_key_id", "AKIDSECRET"}, {"secret_access_key", "aws-secret"}}));
  ASSERT_NE(bedrock, nullptr);
  EXPECT_EQ(bedrock->model_type(), ModelType::kTitan);
  // The AWS access key id counts as a secret here, just like the secret key.
  for (const auto& record : logs.records()) {
    for (const char* secret :
         {"co-secret", "jina-secret", "pa-secret", "tlk-secret", "AKIDSECRET", "aws-secret"}) {
      EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
    }
  }
}

// No credential is passed, so a build can succeed only by reading the provider's own variable. For
// Bedrock that is a pair, and both halves are set.
TEST(BuildSpecialistEMInvokerTest, KeysFromTheirVariables) {
  morv_test::ScopedEnv jina("JINA_API_KEY", "jina-env");
  morv_test::ScopedEnv voyage("VOYAGE_API_KEY", "pa-env");
  morv_test::ScopedEnv twelvelabs("TWELVELABS_API_KEY", "tlk-env");
  morv_test::ScopedEnv cohere("COHERE_API_KEY", "co-env");
  morv_test::ScopedEnv aws_key("AWS_ACCESS_KEY_ID", "AKIDENV");
  morv_test::ScopedEnv aws_secret("AWS_SECRET_ACCESS_KEY", "aws-env");
  for (const char* model : {"jina/jina-embeddings-v3", "voyage/voyage-3.5", "twelvelabs/marengo3.0",
                            "cohere/embed-english-v3.0", "bedrock/cohere.embed-english-v3"}) {
    EXPECT_NO_THROW(build_em_invoker(model)) << model;
  }
  // A null value takes the variable away for the rest of the test. These objects are destroyed
  // before the ones above, so the overrides unwind in reverse order.
  morv_test::ScopedEnv no_jina("JINA_API_KEY", nullptr);
  morv_test::ScopedEnv no_voyage("VOYAGE_API_KEY", nullptr);
  morv_test::ScopedEnv no_twelvelabs("TWELVELABS_API_KEY", nullptr);
  // A missing key is reported while building, not at the first call.
  for (const char* model :
       {"jina/jina-embeddings-v3", "voyage/voyage-3.5", "twelvelabs/marengo3.0"}) {
    EXPECT_THROW(build_em_invoker(model), morv_core::ValueError) << model;
  }
}

}  // namespace build_specialist_test
}  // namespace morv_inference::em_invoker
