/*
 * Checks how a "provider/model" id, a credential and a config map become a concrete embedding
 * invoker. Tests build through build_em_invoker, downcast the result to see which class was
 * chosen, and read the captured log to make sure the config is reported without its secrets. Ids
 * and config keys that don't fit must be refused with distinct error types. The provider table is
 * both a subject of the checks and the source of an expected message.
 */
#include "morv_inference/em_invoker/build_em_invoker.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/em_invoker.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"

namespace morv_inference::em_invoker {
namespace {

using morv_core::Json;
using morv_core::LogLevel;

// The first slash ends the provider, and later ones belong to the model name, as in the Hugging
// Face id. The vLLM and Azure ids put a URL before the name: the colons of scheme and port stay
// with the URL, and the name follows the colon after its path.
TEST(BuildEMInvokerTest, ModelIdsBecomeTheirInvokers) {
  // Must exist before the first build, or the records searched at the end would be incomplete.
  morv_core::LogCapture logs;
  auto openai = build_em_invoker("openai/text-embedding-3-small", Json("sk-secret-key"));
  ASSERT_NE(std::dynamic_pointer_cast<OpenAIEMInvoker>(openai), nullptr);
  EXPECT_EQ(openai->model_name(), "text-embedding-3-small");
  // A ModelId value and its string form give the same model_id, and the differing key has no part
  // in it.
  auto same = build_em_invoker(
      schema::ModelId{schema::ModelProvider::kOpenAI, "text-embedding-3-small"}, Json("sk-x"));
  EXPECT_EQ(same->model_id(), openai->model_id());

  auto local = build_em_invoker("vllm/http://127.0.0.1:8000/v1:BAAI/bge-m3");
  ASSERT_NE(std::dynamic_pointer_cast<VLLMEMInvoker>(local), nullptr);
  EXPECT_EQ(local->model_id(), "vllm/BAAI/bge-m3");

  auto hub = build_em_invoker("huggingface/sentence-transformers/all-MiniLM-L6-v2", Json("hf_x"));
  EXPECT_EQ(hub->model_name(), "sentence-transformers/all-MiniLM-L6-v2");

  auto azure = build_em_invoker(
      "azure-openai/https://my-resource.openai.azure.com/openai/v1:my-deployment", Json("az"));
  EXPECT_EQ(azure->model_name(), "my-deployment");

  // The null credential leaves the key to the config. The result is dropped because only the log
  // it produces matters here.
  build_em_invoker("openai/text-embedding-3-small", nullptr, {{"api_key", "sk-in-config"}});
  // The token sits one level down, so hiding top-level values alone wouldn't keep it out of the
  // log.
  morv_core::Kwargs config{{"connection_config", {{"account", "a"}, {"token", "pat-in-config"}}}};
  auto cortex = build_em_invoker("snowflake/snowflake-arctic-embed-m-v1.5", nullptr, config);
  EXPECT_NE(std::dynamic_pointer_cast<SnowflakeEMInvoker>(cortex), nullptr);
  EXPECT_TRUE(
      logs.contains(LogLevel::kInfo, "Building 'OpenAIEMInvoker' with the following config:"));
  for (const auto& record : logs.records()) {
    for (const char* secret : {"sk-secret-key", "sk-in-config", "pat-in-config", "hf_x"}) {
      EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
    }
  }
}

// A C++ object goes in through set_object and plain data through set. The plain value must appear
// in the log, the object's key must not.
TEST(BuildEMInvokerTest, ClientConfigReachesTheInvokerAndStaysOutOfTheLog) {
  morv_core::LogCapture logs;
  morv_core::Kwargs config;
  config.set_object("client_config",
                    schema::ClientConfig::create(schema::ClientLifecycle::kPersistent));
  config.set("model_kwargs", Json{{"organization", "org-1"}});
  auto invoker = std::dynamic_pointer_cast<OpenAIEMInvoker>(
      build_em_invoker("openai/text-embedding-3-small", Json("sk-x"), config));
  ASSERT_NE(invoker, nullptr);
  EXPECT_EQ(invoker->client_config()->lifecycle(), schema::ClientLifecycle::kPersistent);
  // A persistent client exists right after the build, before any call, so the test has to release
  // it at the end.
  EXPECT_NE(invoker->client(), nullptr);
  EXPECT_TRUE(logs.contains(morv_core::LogLevel::kInfo, "org-1"));
  EXPECT_FALSE(logs.contains(morv_core::LogLevel::kInfo, "client_config"));
  morv_test::run(invoker->release_resources());
}

// One string argument serves two forms: a path is read as a key file and fails if the file is
// missing, while a bare key is accepted as it is.
TEST(BuildEMInvokerTest, GoogleCredentialsByForm) {
  try {
    build_em_invoker("google/text-embedding-004", Json("/nonexistent/key.json"));
    FAIL();
  } catch (const morv_core::FileNotFoundError& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent/key.json"), std::string::npos);
  }
  auto keyed = std::dynamic_pointer_cast<GoogleEMInvoker>(
      build_em_invoker("google/text-embedding-004", Json("AIza-key")));
  ASSERT_NE(keyed, nullptr);
  EXPECT_EQ(keyed->_get_otel_provider_name(), "gcp.gen_ai");
}

TEST(BuildEMInvokerTest, ProvidersWithoutAnEmbeddingInvokerListTheTable) {
  try {
    build_em_invoker("anthropic/claude", Json("k"));
    FAIL();
  } catch (const morv_core::ValueError& error) {
    std::string expected = "Invalid model provider: 'anthropic'.\nValid providers include:";
    // Rebuilds the list in table order, skipping rows that have no create function.
    for (const auto& [provider, row] : *PROVIDER_TO_EM_INVOKER_MAP) {
      if (row.create) {
        expected += "\n- '" + std::string(morv_core::to_string(provider)) + "'";
      }
    }
    EXPECT_EQ(error.what(), expected);
    // Fixes the start of the text independently of the table, since the loop above would follow a
    // reordered one. Searching back from position 0 can match only at the start, so this is a
    // prefix test.
    EXPECT_EQ(expected.rfind("Invalid model provider: 'anthropic'.\nValid providers include:\n- "
                             "'azure-openai'\n",
                             0),
              0u);
  }
  // An assertion, so that front() and back() are never called on an empty table.
  ASSERT_EQ(PROVIDER_TO_EM_INVOKER_MAP->size(), 12u);
  EXPECT_EQ(PROVIDER_TO_EM_INVOKER_MAP->front().second.name, "AzureOpenAIEMInvoker");
  EXPECT_EQ(PROVIDER_TO_EM_INVOKER_MAP->back().second.name, "VoyageEMInvoker");
  // An unknown provider is a ValueError, an unknown config key a TypeError.
  EXPECT_THROW(build_em_invoker("nope/x"), morv_core::ValueError);
  EXPECT_THROW(build_em_invoker("openai/m", nullptr, {{"unknown", 1}}), morv_core::TypeError);
}

}  // namespace
}  // namespace morv_inference::em_invoker
