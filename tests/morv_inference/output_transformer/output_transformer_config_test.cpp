/*
 * Exercises the way transformer configurations are read, built and put into chains. A
 * configuration pairs a type with keyword arguments; from_config takes a type name, an enum value,
 * a flat mapping or another configuration, and build creates the transformer. A missing or unknown
 * type name fails in from_config, while bad arguments fail only in build, and most of these errors
 * are compared word for word. The older build_output_transformer function is tested last, with its
 * warning and the types it refuses.
 */
#include "morv_inference/output_transformer/output_transformer_config.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "morv_core/deprecation.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/output_transformer/build_output_transformer.hpp"
#include "morv_inference/output_transformer/event_filter_output_transformer.hpp"
#include "morv_inference/output_transformer/json_output_transformer.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/output_transformer/think_tag_output_transformer.hpp"
#include "morv_inference/output_transformer/validation_output_transformer.hpp"
#include "support/error_message.hpp"
#include "support/run.hpp"

namespace morv_inference::output_transformer {
namespace {

using morv_core::Json;
using morv_core::Kwargs;
using schema::OutputTransformerType;
using schema::ValidationOutputMode;

// Two tests compare this list in full at the end of an error message, so a new type or a changed
// order has to be entered here as well. The entries are sorted by name.
constexpr std::string_view kAllTypes =
    "{<OutputTransformerType.EVENT_FILTER: 'event_filter'>, <OutputTransformerType.IDENTITY: "
    "'identity'>, <OutputTransformerType.JSON: 'json'>, <OutputTransformerType.THINK_TAG: "
    "'think_tag'>, <OutputTransformerType.VALIDATION: 'validation'>}";

TEST(OutputTransformerConfig, EveryAcceptedForm) {
  const auto from_text = OutputTransformerConfig::from_config(std::string("json"));
  EXPECT_EQ(from_text.type, OutputTransformerType::kJson);
  EXPECT_TRUE(from_text.kwargs.empty());

  EXPECT_EQ(OutputTransformerConfig::from_config(OutputTransformerType::kThinkTag).type,
            OutputTransformerType::kThinkTag);

  Kwargs mapping;
  mapping.set("type", "validation");
  // Stores a real C++ set and not a JSON value. The validation transformer insists on a set, and a
  // JSON list under the same key is refused when built.
  mapping.set_object("output_types", std::set<std::string>{"text"});
  mapping.set("mode", "any");
  const auto from_mapping = OutputTransformerConfig::from_config(mapping);
  EXPECT_EQ(from_mapping.type, OutputTransformerType::kValidation);
  // The type entry is split off from the arguments, and the others keep the order in which they
  // were set.
  EXPECT_EQ(from_mapping.kwargs.names(), (std::vector<std::string>{"output_types", "mode"}));
  // The caller's mapping still has its type entry, so reading a configuration must not remove it
  // from the original.
  EXPECT_TRUE(mapping.contains("type"));
  auto built = std::dynamic_pointer_cast<ValidationOutputTransformer>(from_mapping.build());
  ASSERT_NE(built, nullptr);
  // The text "any" given in the mapping has become an enum value by the time the transformer
  // exists.
  EXPECT_EQ(built->mode(), ValidationOutputMode::kAny);

  auto record = OutputTransformerConfig::event_filter({"thinking"});
  const auto same = OutputTransformerConfig::from_config(record);
  EXPECT_EQ(same.type, OutputTransformerType::kEventFilter);
  EXPECT_NE(std::dynamic_pointer_cast<EventFilterOutputTransformer>(same.build()), nullptr);

  auto filter = OutputTransformerConfig::from_config(
      Kwargs{{"type", "event_filter"}, {"event_types", {"thinking"}}});
  auto filter_built = std::dynamic_pointer_cast<EventFilterOutputTransformer>(filter.build());
  ASSERT_NE(filter_built, nullptr);
  // Only "thinking" was listed, yet "thinking_end" is allowed too: the built set is wider than the
  // configured list.
  EXPECT_TRUE(filter_built->allowed_event_types().contains("thinking_end"));
}

TEST(OutputTransformerConfig, FromConfigErrors) {
  const std::string missing = "Missing the 'type' key in the output transformer configuration.";
  EXPECT_EQ(morv_test::value_error_of([] {
              OutputTransformerConfig::from_config(Kwargs{{"event_types", {"x"}}});
            }),
            missing);
  EXPECT_EQ(morv_test::value_error_of([] { OutputTransformerConfig::from_config(Kwargs{}); }),
            missing);
  // The name is rejected as soon as the mapping is read; no build call is needed to reach this
  // error.
  const std::string unknown = morv_test::value_error_of([] {
    OutputTransformerConfig::from_config(Kwargs{{"type", "jsonx"}});
  });
  EXPECT_EQ(unknown, "'jsonx' is not a valid OutputTransformerType");
}

TEST(OutputTransformerConfig, KeywordArgumentsAreProvedWhenBuilt) {
  // The mapping form is flat: a nested "kwargs" is one argument of that name.
  const auto nested =
      OutputTransformerConfig::from_config(Kwargs{{"type", "json"}, {"kwargs", Json::object()}});
  EXPECT_EQ(nested.kwargs.names(), (std::vector<std::string>{"kwargs"}));
  EXPECT_EQ(morv_test::value_error_of<morv_core::TypeError>([&] { nested.build(); }),
            "JSONOutputTransformer() got an unexpected keyword argument 'kwargs'");

  // Reading the mapping accepts the unknown argument without complaint, and the error appears only
  // when the transformer is built.
  const auto extra = OutputTransformerConfig::from_config(Kwargs{{"type", "identity"}, {"x", 1}});
  EXPECT_THROW(extra.build(), morv_core::TypeError);

  const auto missing = OutputTransformerConfig::create(OutputTransformerType::kEventFilter);
  EXPECT_EQ(morv_test::value_error_of<morv_core::TypeError>([&] { missing.build(); }),
            "EventFilterOutputTransformer() missing 1 required argument: 'event_types'");

  // Two spaces count as an empty event type. The configuration itself can be made, since the check
  // belongs to build.
  const auto blank = OutputTransformerConfig::event_filter({"  "});
  EXPECT_EQ(morv_test::value_error_of([&] { blank.build(); }), "Event type cannot be empty.");

  // A list from a JSON mapping is not a set.
  const auto listed = OutputTransformerConfig::from_config(
      Kwargs{{"type", "validation"}, {"output_types", {"text"}}});
  EXPECT_EQ(morv_test::value_error_of([&] { listed.build(); }),
            "output_types must be a non-empty set of strings.");
}

TEST(OutputTransformerConfig, BuildMakesANewInstanceEveryTime) {
  const auto config = OutputTransformerConfig::think_tag();
  // Pointers are compared, and both results are alive during the comparison, so two separate
  // instances cannot share an address.
  EXPECT_NE(config.build(), config.build());
  const std::vector<OutputTransformerConfig> configs = {OutputTransformerConfig::json(), config};
  auto first = OutputTransformerChain::from_configs(configs);
  // Think tag transformers remember between events whether a thinking block is open. Chains made
  // from the same configurations must therefore not share instances, or one stream would change
  // the other.
  auto second = OutputTransformerChain::from_configs(configs);
  ASSERT_EQ(first.transformers.size(), 2u);
  EXPECT_NE(first.transformers[1], second.transformers[1]);
  // Building a chain from configurations gives its transformers no emitter of their own.
  EXPECT_EQ(first.transformers[0]->event_emitter, std::nullopt);
  EXPECT_TRUE(OutputTransformerChain::from_configs({}).transformers.empty());
}

TEST(OutputTransformerConfig, EmptyEventFilterDropsEveryEvent) {
  // An empty list means that no type is allowed, which is not the same as having no filter.
  auto chain = OutputTransformerChain::from_configs({OutputTransformerConfig::event_filter({})});
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  // The chain was built without an emitter, so one has to be set before emit; otherwise emit would
  // throw and the filter would not be tested.
  chain.event_emitter = morv_core::EventEmitter({collector});
  morv_test::run(chain.emit(morv_core::Event(Json("x"), "response")));
  EXPECT_TRUE(collector->events().empty());
}

TEST(OutputTransformerConfig, InvalidTypeMessageListsEveryType) {
  auto config = OutputTransformerConfig::identity();
  // Writing the field directly gets past the name check in from_config. Build then has to reject
  // the value itself, and reports it as a bare number.
  config.type = static_cast<OutputTransformerType>(42);
  EXPECT_EQ(morv_test::value_error_of([&] { config.build(); }),
            "Invalid output transformer type: 42. Valid options: " + std::string(kAllTypes));
}

TEST(BuildOutputTransformer, LegacyTypesOnlyWithADeprecationWarning) {
  // Done before the first legacy call, so that the warning expected below does not depend on what
  // earlier tests have triggered.
  morv_core::reset_deprecation_warnings();
  // Must exist before the call that logs, since it is meant to catch that call's warning.
  morv_core::LogCapture capture;
  morv_core::EventEmitter emitter;
  auto json = build_output_transformer("json", emitter);
  ASSERT_NE(std::dynamic_pointer_cast<JSONOutputTransformer>(json), nullptr);
  // An emitter passed to the function ends up on the transformer it returns.
  EXPECT_TRUE(json->event_emitter.has_value());
  EXPECT_TRUE(capture.contains(morv_core::LogLevel::kWarning, "build_output_transformer"));
  // The enum form is accepted as well, and the emitter may be left out.
  EXPECT_NE(std::dynamic_pointer_cast<ThinkTagOutputTransformer>(
                build_output_transformer(OutputTransformerType::kThinkTag)),
            nullptr);

  // Both names are valid types, but this function refuses them and points to the configuration
  // class, so their message differs from the one for an unknown name.
  for (std::string_view newer : {"event_filter", "validation"}) {
    EXPECT_EQ(morv_test::value_error_of([&] { build_output_transformer(newer); }),
              "Newer output transformer type '" + std::string(newer) +
                  "' is not supported by `build_output_transformer()`. Please use "
                  "`OutputTransformerConfig.from_config()` instead.");
  }
  EXPECT_EQ(morv_test::value_error_of([] { build_output_transformer("nope"); }),
            "Invalid output transformer type: 'nope'. Valid options: " + std::string(kAllTypes));
}

}  // namespace
}  // namespace morv_inference::output_transformer
