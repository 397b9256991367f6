/*
 * Checks that the builder turns a model id, a credential and a configuration mapping into the
 * right decision-model invoker. The id's provider part picks the class, the rest becomes the model
 * name, and the configuration entries act as constructor keywords, so an unfamiliar one is refused
 * in the name of the chosen class. Environment variables are set or removed for a test's scope,
 * which keeps the key lookup independent of the machine.
 */
#include "morv_inference/dm_invoker/build_dm_invoker.hpp"

#include <gtest/gtest.h>

#include <string>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/dm_invoker/openai_dm_invoker.hpp"
#include "morv_inference/dm_invoker/openrouter_dm_invoker.hpp"
#include "morv_inference/dm_invoker/zududore_dm_invoker.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/scoped_env.hpp"

namespace morv_inference::dm_invoker::builder_test {
namespace {

using morv_core::Json;
using morv_core::Kwargs;

TEST(BuildDMInvokerTest, RoutesTheThreeProviders) {
  morv_core::LogCapture logs;
  // The `model_name` entry in the configuration does not override the id: the name stays
  // "jev-latest".
  auto zududore = build_dm_invoker("zududore/jev-latest", Json("zd-secret-key"),
                                   Kwargs{{"model_name", "ignored"}});
  ASSERT_NE(std::dynamic_pointer_cast<ZuduDoreDMInvoker>(zududore), nullptr);
  EXPECT_EQ(zududore->model_name(), "jev-latest");
  EXPECT_EQ(zududore->class_name(), "ZuduDoreDMInvoker");

  morv_test::ScopedEnv key("OPENROUTER_API_KEY", "or-from-env");
  // Only the first slash separates the provider, so the model name keeps its own:
  // "zududore/jev-1.13". With a null credential, the key comes from the variable set above.
  auto routed =
      build_dm_invoker("openrouter/zududore/jev-1.13", nullptr, Kwargs{{"provider", "zududore"}});
  ASSERT_NE(std::dynamic_pointer_cast<OpenRouterDMInvoker>(routed), nullptr);
  EXPECT_EQ(routed->model_name(), "zududore/jev-1.13");
  EXPECT_EQ(routed->model_id(), "openrouter/zududore/jev-1.13");

  schema::ModelId openai_id;
  openai_id.provider = schema::ModelProvider::kOpenAI;
  openai_id.name = "gpt-6-luna";
  // A ready-made `ModelId` is accepted in place of the string form.
  auto openai = build_dm_invoker(openai_id, Json("sk-secret-key"),
                                 Kwargs{{"model_kwargs", {{"timeout", 3}}}});
  ASSERT_NE(std::dynamic_pointer_cast<OpenAIDMInvoker>(openai), nullptr);

  // The credential never reaches a log line.
  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.message.find("secret-key"), std::string::npos) << record.message;
  }
}

TEST(BuildDMInvokerTest, RefusesUnknownProvidersAndOptions) {
  EXPECT_EQ(morv_test::value_error_of([] { build_dm_invoker("anthropic/claude"); }),
            "Invalid model provider: 'anthropic'.\nValid providers include:\n- 'openai'\n- "
            "'openrouter'\n- 'zududore'");
  EXPECT_EQ(morv_test::value_error_of<morv_core::TypeError>([] {
              build_dm_invoker("zududore/jev-latest", Json("k"), Kwargs{{"provider", "x"}});
            }),
            "ZuduDoreDMInvoker.__init__() got an unexpected keyword argument 'provider'");
  EXPECT_EQ(morv_test::value_error_of<morv_core::TypeError>([] {
              // An endpoint embedded in the id is split off and passed on as `base_url`, a keyword
              // this class does not take.
              build_dm_invoker("openai/https://proxy.example.com/v1:gpt-6-luna", Json("k"));
            }),
            "OpenAIDMInvoker.__init__() got an unexpected keyword argument 'base_url'");

  // A mapping credential leaves the key to the configuration or the variable.
  morv_test::ScopedEnv none("ZUDUDORE_API_KEY", nullptr);
  EXPECT_EQ(morv_test::value_error_of([] {
              build_dm_invoker("zududore/jev-latest", Json{{"api_key", "k"}});
            }),
            "If `api_key` is not provided, the `ZUDUDORE_API_KEY` environment variable must be "
            "set.");
  // Same mapping credential as above, but now the configuration supplies the key, so the unset
  // variable no longer matters.
  EXPECT_NO_THROW(build_dm_invoker("zududore/jev-latest", Json{{"api_key", "k"}},
                                   Kwargs{{"api_key", "from-config"}}));
}

}  // namespace
}  // namespace morv_inference::dm_invoker::builder_test
