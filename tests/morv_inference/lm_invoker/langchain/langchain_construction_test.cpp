/*
 * Checks how a LangChainLMInvoker obtains its chat model: as a ready object, through a registered
 * class path with a name, through a model id string, or from keyword arguments. The
 * RegisteredModel fixture puts a factory in the registry and records the keywords of each
 * construction, so a test can tell whether a model was built and with which settings. The config
 * tests pass a ready model and compare model() with plain_model() to see whether tools or a
 * response schema are bound to it.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "morv_inference/lm_invoker/langchain_lm_invoker.hpp"
#include "morv_inference/utils/langchain.hpp"
#include "tests/morv_inference/lm_invoker/langchain/scripted_chat_model.hpp"

namespace {

using langchain_test::ScriptedChatModel;
using morv_core::Json;
using morv_core::Kwargs;
using morv_inference::lm_invoker::LangChainInvokerArgs;
using morv_inference::lm_invoker::LangChainLMInvoker;
using morv_inference::lm_invoker::LMInvokerOptions;
namespace lc = platform::langchain;

constexpr const char* kClassPath = "scripted_pkg.chat_models.ScriptedChatModel";

// The application's registration of its model class; records what each
// construction received.
class RegisteredModel : public ::testing::Test {
 protected:
  void SetUp() override {
    // The factory captures this, so it must be gone from the registry before the fixture is
    // destroyed; TearDown removes it under the same class path.
    morv_inference::utils::register_langchain_model(kClassPath, [this](const Kwargs& kwargs) {
      received.push_back(kwargs.to_json());
      // Echoing the model keyword into the dump gives the built model a name, which then shows up
      // as the last part of model_id, such as "gpt-x".
      return std::make_shared<ScriptedChatModel>(Json{{"model", kwargs.json("model")}});
    });
  }
  void TearDown() override { morv_inference::utils::unregister_langchain_model(kClassPath); }

  // Holds one entry per factory call, in call order; empty means that no model was built through
  // the registry.
  std::vector<Json> received;
};

morv_core::Tool add_tool() {
  return morv_core::Tool::from_sync("add", std::string("Adds."), Json{{"type", "object"}},
                                    [](const Json&) { return Json(3); });
}

const Json kSchema =
    Json::parse(R"({"title":"Answer","type":"object","properties":{"n":{"type":"integer"}}})");

TEST_F(RegisteredModel, NeedsAModelOrAClassPathWithAName) {
  // The cases leave out everything, then the model name, then the class path. All three must give
  // the same message and must not reach the factory.
  const std::vector<LangChainInvokerArgs> cases = {
      {},
      {nullptr, kClassPath, "", {}},
      {nullptr, "", "scripted-1", {}},
  };
  for (const LangChainInvokerArgs& args : cases) {
    try {
      LangChainLMInvoker::create(args);
      FAIL() << "built without a model";
    } catch (const morv_core::ValueError& error) {
      EXPECT_STREQ(error.what(),
                   "Either `model` or `model_class_path` with `model_name` must be provided.");
    }
  }
  EXPECT_TRUE(received.empty());
}

TEST_F(RegisteredModel, LoadedModelsGetTheInvokersTimeoutAndNoRetries) {
  LangChainInvokerArgs args{nullptr, kClassPath, "gpt-x",
                            Kwargs{{"timeout", 5}, {"temperature", 0.2}, {"max_retries", 4}}};
  auto invoker = LangChainLMInvoker::create(args);
  ASSERT_EQ(received.size(), 1u);
  // The caller's timeout of 5 and max_retries of 4 are replaced by 30.0 and 0, while temperature
  // passes through unchanged. Comparing the dump also pins the key order and the timeout being a
  // floating-point number.
  EXPECT_EQ(received[0].dump(),
            R"({"model":"gpt-x","timeout":30.0,"temperature":0.2,"max_retries":0})");
  // The id keeps the package and the class name but drops the chat_models module between them.
  EXPECT_EQ(invoker->model_id(), "langchain/scripted_pkg.ScriptedChatModel:gpt-x");
  // With neither tools nor a schema there is nothing to bind, so both accessors return the same
  // object.
  EXPECT_EQ(invoker->model(), invoker->plain_model());
  auto copy = std::dynamic_pointer_cast<LangChainLMInvoker>(invoker->clone());
  ASSERT_TRUE(copy);
  // A clone shares the model of its source instead of constructing a second one.
  EXPECT_EQ(copy->plain_model(), invoker->plain_model());

  LMInvokerOptions options;
  options.retry_config = Json{{"timeout", 10}};
  LangChainLMInvoker::create(args, std::move(options));
  // The timeout now follows retry_config. Index 1 also relies on the clone above having added no
  // entry of its own.
  EXPECT_EQ(received[1]["timeout"], 10.0);
}

TEST_F(RegisteredModel, AGivenModelWinsAndKeepsItsSettings) {
  auto model = std::make_shared<ScriptedChatModel>(Json{{"model_name", "given-1"}});
  auto invoker = LangChainLMInvoker::create({model, kClassPath, "gpt-x", {}});
  EXPECT_TRUE(received.empty());
  EXPECT_EQ(invoker->plain_model(), model);
  // The name is read from the model's own model_name key here, whereas the factory's models carry
  // it under model; both keys have to work.
  EXPECT_EQ(invoker->model_id(), "langchain/scripted_pkg.ScriptedChatModel:given-1");
}

TEST_F(RegisteredModel, ClassPathsTheRegistryDoesNotHoldAreReported) {
  // The error type tells how far the lookup got: an unknown package, then a known package without
  // that class, then a path with no dot to split at.
  EXPECT_THROW(LangChainLMInvoker::create({nullptr, "other_pkg.Chat", "m", {}}),
               morv_core::ImportError);
  EXPECT_THROW(LangChainLMInvoker::create({nullptr, "scripted_pkg.chat_models.Missing", "m", {}}),
               morv_core::AttributeError);
  EXPECT_THROW(LangChainLMInvoker::create({nullptr, "NoDot", "m", {}}), morv_core::ValueError);
  // A registered class that is not a chat model (an embeddings class).
  struct Embeddings : lc::LanguageModel {
    Json model_dump() const override { return Json{{"model", "e"}}; }
    std::string module_name() const override { return "scripted_pkg.embeddings"; }
    std::string class_name() const override { return "Embeddings"; }
  };
  morv_inference::utils::register_langchain_model(
      "scripted_pkg.embeddings.Embeddings",
      [](const Kwargs&) { return std::make_shared<Embeddings>(); });
  try {
    LangChainLMInvoker::create({nullptr, "scripted_pkg.embeddings.Embeddings", "e", {}});
    // ADD_FAILURE lets the test run on, where FAIL would return at once and leave the embeddings
    // class in the registry.
    ADD_FAILURE() << "an embeddings class served as a chat model";
  } catch (const morv_core::TypeError& error) {
    EXPECT_STREQ(error.what(),
                 "The class 'scripted_pkg.embeddings.Embeddings' is not a chat model.");
  }
  // TearDown removes kClassPath alone, so this extra entry has to be taken out here or later tests
  // would still find it.
  morv_inference::utils::unregister_langchain_model("scripted_pkg.embeddings.Embeddings");
  EXPECT_THROW(
      LangChainLMInvoker::create({std::make_shared<ScriptedChatModel>(Json::object()), "", "", {}}),
      morv_core::ValueError);  // the model has no name
}

TEST(LangChainInvokerConfig, ToolsOrSchemaAreBoundToTheModelNeverBoth) {
  auto model = std::make_shared<ScriptedChatModel>();
  LMInvokerOptions options;
  options.tools = std::vector<morv_inference::schema::LMTool>{add_tool()};
  options.response_schema = kSchema;
  try {
    LangChainLMInvoker::create({model, "", "", {}}, options);
    FAIL() << "built with tools and a response schema";
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(), "The `response_schema` parameter is not compatible with `tools`.");
  }

  // Dropping the schema leaves the tools in place, so the same options are now accepted.
  options.response_schema.reset();
  auto invoker = LangChainLMInvoker::create({model, "", "", {}}, options);
  // The refused construction above was given the same model, so a single binding shows that the
  // conflict is detected before any tool is bound.
  ASSERT_EQ(model->bound_tools.size(), 1u);
  EXPECT_EQ(model->bound_tools[0][0].name, "add");
  EXPECT_EQ(model->bound_tools[0][0].description, "Adds.");
  const auto with_tools = invoker->model();
  // Binding yields a separate model object, and plain_model() keeps returning the one that was
  // passed in.
  EXPECT_NE(with_tools, invoker->plain_model());

  // A conflicting setter leaves the tools and the bound model as they were.
  EXPECT_THROW(invoker->set_response_schema(kSchema), morv_core::ValueError);
  EXPECT_FALSE(invoker->response_schema());
  EXPECT_EQ(invoker->tools().size(), 1u);
  EXPECT_EQ(invoker->model(), with_tools);

  // The tools have to go before a schema can be set; clearing them brings the unbound model back.
  invoker->clear_tools();
  EXPECT_EQ(invoker->model(), invoker->plain_model());
  invoker->set_response_schema(kSchema);
  EXPECT_NE(invoker->model(), invoker->plain_model());
  // The conflict is also refused the other way round, and the tool list stays empty after it.
  EXPECT_THROW(invoker->set_tools(std::vector<morv_inference::schema::LMTool>{add_tool()}),
               morv_core::ValueError);
  EXPECT_TRUE(invoker->tools().empty());
}

TEST(LangChainInvokerConfig, RejectsNativeToolsAndWarnsAboutAClientConfig) {
  auto model = std::make_shared<ScriptedChatModel>();
  LMInvokerOptions native;
  // A tool given as a plain string, not as a Tool object, stands for a native one, which this
  // invoker refuses.
  native.tools = std::vector<morv_inference::schema::LMTool>{std::string("web_search")};
  EXPECT_THROW(LangChainLMInvoker::create({model, "", "", {}}, native), morv_core::ValueError);

  // The capture has to exist before the invoker is created, because the warning is logged during
  // construction.
  morv_core::LogCapture capture;
  LMInvokerOptions with_client;
  with_client.client_config = Json{{"lifecycle", "persistent"}};
  LangChainLMInvoker::create({model, "", "", {}}, with_client);
  EXPECT_EQ(capture.count(morv_core::LogLevel::kWarning,
                          "client_config is not supported by 'LangChainLMInvoker'. Ignoring "
                          "client_config."),
            1u);
}

TEST_F(RegisteredModel, BuiltByModelIdFromTheBuilder) {
  // The id is the provider prefix, the class path and, after the colon, the model name; the
  // api_key entry is forwarded to the factory as a model keyword.
  auto invoker = morv_inference::lm_invoker::build_lm_invoker(
      "langchain/" + std::string(kClassPath) + ":gpt-x", Json{{"api_key", "k"}});
  EXPECT_EQ(invoker->class_name(), "LangChainLMInvoker");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].dump(),
            R"({"model":"gpt-x","api_key":"k","timeout":30.0,"max_retries":0})");

  auto model = std::make_shared<ScriptedChatModel>();
  Kwargs kwargs;
  // The model is a live object, not JSON, so it goes in through set_object, as a pointer to the
  // base chat model type.
  kwargs.set_object("model", std::shared_ptr<lc::BaseChatModel>(model));
  EXPECT_EQ(LangChainLMInvoker::from_kwargs(kwargs)->model_id(),
            "langchain/scripted_pkg.ScriptedChatModel:scripted-1");
  // The same keywords worked a moment ago, so base_url alone accounts for the error.
  kwargs.set("base_url", "http://x");
  try {
    LangChainLMInvoker::from_kwargs(kwargs);
    FAIL() << "took an unknown keyword";
  } catch (const morv_core::TypeError& error) {
    EXPECT_STREQ(error.what(),
                 "LangChainLMInvoker.__init__() got an unexpected keyword argument 'base_url'");
  }
}

}  // namespace
