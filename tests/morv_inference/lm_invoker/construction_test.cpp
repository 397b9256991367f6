/*
 * Checks what the shared invoker base makes of its options at construction and what the setters
 * change later, with ScriptedInvoker as the concrete class. Options go in through
 * LMInvokerOptions, while Capabilities gives the scripted class its native tools, its default
 * configuration and a switch that makes building the configuration fail. The built-in
 * configuration is derived from the tools and the response schema, so each setter has to recompute
 * it. A change is taken over whole or not at all.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/lm_invoker/operations/base_operations.hpp"
#include "scripted_invoker.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_core::LogLevel;
using morv_inference::lm_invoker::LMInvokerOptions;
using morv_inference::schema::LMTool;
using morv_inference::schema::NativeTool;
using morv_inference::schema::NativeToolType;
using morv_test::Capabilities;
using morv_test::ScriptedInvoker;

// The reply lets a test tell two tools of one name apart. It is captured by value because the tool
// goes on living after this function has returned.
morv_core::Tool echo_tool(std::string name, std::string reply = "done") {
  return morv_core::Tool::from_sync(std::move(name), "Echoes.", Json{{"type", "object"}},
                                    [reply](const Json&) { return Json(reply); });
}

TEST(ThinkingConfigTest, NormalisesEveryAcceptedForm) {
  // Builds a whole invoker for each form. The lambda returns by value, so the config is copied out
  // before the temporary invoker is destroyed.
  const auto thinking_of = [](morv_inference::lm_invoker::ThinkingArg arg) {
    LMInvokerOptions options;
    options.thinking = std::move(arg);
    return ScriptedInvoker::create("groq/model", options)->thinking();
  };
  EXPECT_FALSE(thinking_of(false).enabled);
  EXPECT_TRUE(thinking_of(true).enabled);
  // A bare true turns thinking on without choosing a level, so effort stays unset and does not
  // take some default.
  EXPECT_EQ(thinking_of(true).effort, std::nullopt);
  EXPECT_EQ(thinking_of(Json{{"enabled", true}, {"effort", "high"}}).effort, "high");
  auto given = morv_inference::schema::ThinkingConfig::create(true, "low");
  EXPECT_EQ(thinking_of(given), given);

  // A null has the wrong type altogether and gives a TypeError. A mapping is an accepted type, so
  // an unknown key inside it gives a ValueError.
  EXPECT_EQ(morv_test::value_error_of<morv_core::TypeError>([&] { thinking_of(Json()); }),
            "`thinking` must be a bool, ThinkingConfig, or dict[str, Any].");
  EXPECT_THROW(thinking_of(Json{{"unknown", 1}}), morv_core::ValueError);
}

TEST(DefaultConfigTest, ClassTemplateIsCopiedAndAGivenMappingIsKept) {
  Capabilities capabilities;
  capabilities.default_config = Json{{"temperature", 0.5}};
  auto first = ScriptedInvoker::create("groq/model", {}, capabilities);
  auto second = ScriptedInvoker::create("groq/model", {}, capabilities);
  EXPECT_EQ(first->default_config(), (Json{{"temperature", 0.5}}));
  // Addresses are compared because equal values would not show sharing. With one common object, a
  // change made through one invoker would reach the others and the template.
  EXPECT_NE(&first->default_config(), &second->default_config());
  EXPECT_NE(&first->default_config(), &capabilities.default_config);

  LMInvokerOptions options;
  // An empty mapping still counts as given: the template's temperature of 0.5 is neither used nor
  // merged in. The template applies only when the option is absent.
  options.default_hyperparameters = Json::object();
  EXPECT_EQ(ScriptedInvoker::create("groq/model", options, capabilities)->default_config(),
            Json::object());
}

TEST(ToolBuildingTest, SplitsToolsAndChecksNativeKinds) {
  Capabilities capabilities;
  capabilities.native_tools = {NativeToolType::kWebSearch, NativeToolType::kCodeInterpreter};
  LMInvokerOptions options;
  // The list mixes two function tools that are both called a with two native tools, one given by
  // name and one as a mapping. The split must keep the order of each group, which is why
  // web_search is expected first.
  options.tools = std::vector<LMTool>{echo_tool("a", "first"), std::string("web_search"),
                                      Json{{"type", "code_interpreter"}}, echo_tool("a", "second")};
  auto invoker = ScriptedInvoker::create("groq/model", options, capabilities);
  // Both function tools stay in the list although they share a name, so the list has two entries
  // while the lookup below has one.
  EXPECT_EQ(invoker->tools().size(), 2u);
  ASSERT_EQ(invoker->native_tools().size(), 2u);
  EXPECT_EQ(invoker->native_tools()[0].type, NativeToolType::kWebSearch);
  // The later of two tools with one name wins the lookup.
  ASSERT_EQ(invoker->_tool_dict().size(), 1u);
  // Running the tool is what shows which one was kept, since the name is the same for both.
  EXPECT_EQ(morv_test::run(invoker->_tool_dict().at("a").invoke(Json::object())), "second");
  EXPECT_TRUE(invoker->_has_native_tool(NativeToolType::kWebSearch));
  EXPECT_FALSE(invoker->_has_native_tool(NativeToolType::kImageGeneration));

  LMInvokerOptions unsupported;
  // The kind exists, as the enum value above shows, but this invoker is created without
  // capabilities that allow it.
  unsupported.tools = std::vector<LMTool>{std::string("image_generation")};
  EXPECT_EQ(morv_test::value_error_of([&] { ScriptedInvoker::create("groq/model", unsupported); }),
            "Unsupported native tool type: 'image_generation'.");
}

TEST(SettersTest, ReplaceTheirPartAndRecomputeTheBuiltInConfig) {
  Capabilities capabilities;
  capabilities.native_tools = {NativeToolType::kWebSearch};
  auto invoker = ScriptedInvoker::create("groq/model", {}, capabilities);
  EXPECT_EQ(invoker->_builtin_config(), Json::object());

  // Each step below sets one part, looks at the derived configuration and takes the part away
  // again. Ending at an empty object each time shows that nothing of the earlier part is left
  // behind.
  invoker->set_tools(std::vector<LMTool>{echo_tool("search")});
  EXPECT_EQ(invoker->_builtin_config(), (Json{{"tools", {"search"}}}));
  // Passing nullopt removes the tools; it does not mean leave them as they are.
  invoker->set_tools(std::nullopt);
  EXPECT_TRUE(invoker->tools().empty());
  EXPECT_EQ(invoker->_builtin_config(), Json::object());

  invoker->set_response_schema(Json{{"type", "object"}});
  EXPECT_EQ(invoker->_builtin_config(), (Json{{"response_format", "json_schema"}}));
  invoker->clear_response_schema();
  EXPECT_FALSE(invoker->response_schema().has_value());
  EXPECT_EQ(invoker->_builtin_config(), Json::object());
}

// A setter can fail at three points, and each is tried: when a native tool is refused, when the
// configuration is built, and when the schema is validated. After each one the old state must
// still be there in full.
TEST(SettersTest, ARejectedChangeLeavesTheInvokerAsItWas) {
  Capabilities capabilities;
  capabilities.native_tools = {NativeToolType::kWebSearch};
  auto invoker = ScriptedInvoker::create("groq/model", {}, capabilities);
  // The starting state has one function tool and one native tool, so a partial change to either
  // list would show.
  invoker->set_tools(std::vector<LMTool>{echo_tool("keep"), std::string("web_search")});
  const Json config_before = invoker->_builtin_config();

  // The acceptable tool comes before the refused one. A setter that stored entries as it went
  // along would already have replaced keep by new when the error came.
  EXPECT_THROW(invoker->set_tools(std::vector<LMTool>{echo_tool("new"), std::string("skill")}),
               morv_core::ValueError);
  EXPECT_EQ(invoker->tools().size(), 1u);
  EXPECT_EQ(invoker->tools()[0].name(), "keep");
  EXPECT_EQ(invoker->native_tools().size(), 1u);
  EXPECT_TRUE(invoker->_tool_dict().count("keep"));
  EXPECT_EQ(invoker->_builtin_config(), config_before);

  *capabilities.fail_build_config = true;
  // The switch is reached through a pointer, so turning it on also affects the invoker built
  // earlier. The tool itself is fine, so the failure comes only while the configuration is being
  // built, and the tools must not have been replaced by then.
  EXPECT_THROW(invoker->set_tools(std::vector<LMTool>{echo_tool("other")}),
               morv_core::RuntimeError);
  EXPECT_EQ(invoker->tools()[0].name(), "keep");
  EXPECT_THROW(invoker->set_response_schema(Json{{"type", "object"}}), morv_core::RuntimeError);
  EXPECT_FALSE(invoker->response_schema().has_value());
  *capabilities.fail_build_config = false;

  // The switch is off again, so the misspelt type is the only thing left that can be refused.
  EXPECT_THROW(invoker->set_response_schema(Json{{"type", "strng"}}), morv_core::ValueError);
  EXPECT_FALSE(invoker->response_schema().has_value());
  EXPECT_EQ(invoker->_builtin_config(), config_before);
}

TEST(RetryConfigTest, TheInvokerTranslatorComesLastAndTheCallersRecordStaysAsItWas) {
  auto plain = ScriptedInvoker::create("groq/model");
  EXPECT_EQ(plain->retry_config().timeout, 30.0);
  EXPECT_EQ(plain->retry_config().max_retries, 0);
  // No translator was given, so the one found here is the invoker's own.
  EXPECT_EQ(plain->retry_config().error_translators.size(), 1u);

  morv_core::RetryConfig given = morv_core::RetryConfig::with_timeout(5.0);
  // This translator hands the error back unchanged; it is there to be counted. The caller's one
  // and the invoker's own make two, while the caller's record still holds one because the invoker
  // extended a copy.
  given.error_translators.push_back([](const std::exception_ptr& error) { return error; });
  LMInvokerOptions options;
  options.retry_config = given;
  auto invoker = ScriptedInvoker::create("groq/model", options);
  EXPECT_EQ(invoker->retry_config().error_translators.size(), 2u);
  EXPECT_EQ(given.error_translators.size(), 1u);
  EXPECT_EQ(invoker->retry_config().timeout, 5.0);

  LMInvokerOptions from_mapping;
  // A plain mapping is accepted in place of a RetryConfig and parsed into the same record.
  from_mapping.retry_config = Json{{"max_retries", 2}, {"timeout", 10.0}};
  EXPECT_EQ(ScriptedInvoker::create("groq/model", from_mapping)->retry_config().max_retries, 2);
}

TEST(DeprecatedArgumentsTest, AreWarnedAboutAndHonoured) {
  // Has to be in place before the invoker is created, because the warnings are given during
  // construction.
  morv_core::LogCapture capture;
  LMInvokerOptions options;
  options.output_analytics = false;
  // An empty list does not count as using the new parameter, so the old one beside it is accepted
  // and yields one transformer. With an entry in the list, as in the second half of this test, the
  // pair is refused.
  options.input_transformers = std::vector<morv_inference::lm_invoker::InputTransformerArg>{};
  options.input_transformer = std::string("filter_empty");
  options.output_transformer = std::string("identity");
  auto invoker = ScriptedInvoker::create("groq/model", options);
  // The value given was false, yet it reads back as unset, so the accessor does not tell whether
  // the argument was passed.
  EXPECT_EQ(invoker->output_analytics(), std::nullopt);
  EXPECT_EQ(invoker->input_transformers().size(), 1u);
  EXPECT_EQ(invoker->output_transformers().size(), 1u);
  EXPECT_TRUE(
      capture.contains(LogLevel::kWarning, "The `output_analytics` parameter is deprecated"));
  EXPECT_TRUE(
      capture.contains(LogLevel::kWarning, "The `input_transformer` parameter is deprecated"));
  EXPECT_TRUE(
      capture.contains(LogLevel::kWarning, "The `output_transformer` parameter is deprecated"));

  LMInvokerOptions both;
  both.input_transformers =
      std::vector<morv_inference::lm_invoker::InputTransformerArg>{std::string("identity")};
  both.input_transformer = std::string("filter_empty");
  EXPECT_EQ(morv_test::value_error_of([&] { ScriptedInvoker::create("groq/model", both); }),
            "The `input_transformers` parameter cannot be used together with the deprecated "
            "`input_transformer` parameter. Please remove the `input_transformer` parameter.");
}

TEST(ClientConfigTest, AClassWithoutAPersistentClientWarnsAndKeepsIt) {
  morv_core::LogCapture capture;
  auto config = morv_inference::schema::ClientConfig::create();
  LMInvokerOptions options;
  options.client_config = config;
  auto invoker = ScriptedInvoker::create("groq/model", options);
  EXPECT_EQ(invoker->client_config(), config);
  // Exactly one warning is expected, and it is counted before the second invoker is built. The
  // config is kept and can be read back, although the message says it is ignored.
  EXPECT_EQ(capture.count(LogLevel::kWarning,
                          "client_config is not supported by 'ScriptedInvoker'. Ignoring "
                          "client_config."),
            1u);

  // With no config given, the invoker makes one with an ephemeral lifecycle, so code reading
  // client_config() finds an object here as well.
  auto defaulted = ScriptedInvoker::create("groq/model");
  ASSERT_TRUE(defaulted->client_config());
  EXPECT_EQ(defaulted->client_config()->lifecycle(),
            morv_inference::schema::ClientLifecycle::kEphemeral);
}

TEST(NamespacesTest, AreMadeOncePerInvokerAndCopiesGetTheirOwn) {
  auto invoker = ScriptedInvoker::create("groq/model");
  auto other = ScriptedInvoker::create("groq/model");
  // Asking twice and comparing addresses shows that the namespace is one stored object and is not
  // made anew by each call.
  EXPECT_EQ(&invoker->batch(), &invoker->batch());
  EXPECT_EQ(&invoker->file(), &invoker->file());
  EXPECT_EQ(&invoker->data_store(), &invoker->data_store());
  EXPECT_EQ(&invoker->skill(), &invoker->skill());
  EXPECT_EQ(&invoker->prompt(), &invoker->prompt());
  EXPECT_NE(&invoker->batch(), &other->batch());
  // A namespace refers back to the invoker it belongs to, which is why two invokers cannot share
  // one.
  EXPECT_EQ(&invoker->batch().invoker(), invoker.get());
  EXPECT_EQ(&invoker->_logger(), &invoker->_logger());
  EXPECT_EQ(invoker->_logger().name(), "ScriptedInvoker");

  invoker->set_tools(std::vector<LMTool>{echo_tool("t")});
  auto copy = invoker->clone();
  EXPECT_NE(copy.get(), invoker.get());
  // A copy that took over the namespace object would have prompt() act on the original invoker.
  // The copy therefore gets its own, pointing at itself, while the tools are carried over.
  EXPECT_NE(&copy->prompt(), &invoker->prompt());
  EXPECT_EQ(&copy->prompt().invoker(), copy.get());
  EXPECT_EQ(copy->tools().size(), 1u);
  // The cast also shows that the copy kept its concrete class; a copy of another type would throw
  // std::bad_cast here.
  const auto& scripted_copy = dynamic_cast<const ScriptedInvoker&>(*copy);
  EXPECT_EQ(scripted_copy._builtin_config(), invoker->_builtin_config());
}

TEST(ReleaseResourcesTest, TheBaseHoldsNothing) {
  auto invoker = ScriptedInvoker::create("groq/model");
  // Releasing must work on an invoker that has made no call and has no client to let go of, so
  // callers need not ask first whether there is anything to release.
  EXPECT_NO_THROW(morv_test::run(invoker->release_resources()));
}

}  // namespace
