/*
 * Turns configured entries into live output transformers. One table pairs a transformer type with
 * a factory, and `build` looks the record's type up there and hands over its keyword arguments.
 * Records are made without checking those arguments, so a wrong name or value shows up only when
 * `build` runs the factory. The factories check argument names first, then required arguments,
 * then values. The named constructors fill the same keyword arguments that the factories read
 * back, so both sides must agree on keys and stored types.
 */
#include "morv_inference/output_transformer/output_transformer_config.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/internal/transformer_config.hpp"
#include "morv_inference/output_transformer/event_filter_output_transformer.hpp"
#include "morv_inference/output_transformer/identity_output_transformer.hpp"
#include "morv_inference/output_transformer/internal/kwargs_reading.hpp"
#include "morv_inference/output_transformer/json_output_transformer.hpp"
#include "morv_inference/output_transformer/think_tag_output_transformer.hpp"
#include "morv_inference/output_transformer/validation_output_transformer.hpp"

namespace morv_inference::output_transformer {
namespace {

using morv_core::Kwargs;
using schema::OutputTransformerType;

// How messages name this family of transformers.
constexpr std::string_view kKind = "output";

// Returns a copy, because the arguments belong to a const config that may be built again. An empty
// set passes here and is refused by the transformer's constructor with the same message.
std::set<std::string> output_types_argument(const Kwargs& kwargs) {
  // Only a set is accepted: a list (what a mapping parsed from JSON holds) is
  // refused like any other value.
  if (const auto* set = kwargs.get_object<std::set<std::string>>(Key::OUTPUT_TYPES)) {
    return *set;
  }
  throw morv_core::ValueError("output_types must be a non-empty set of strings.");
}

// Builds from a set of types and an optional mode, which may be a typed enum value or its text.
// The set is read before the mode, so when both are bad the set's error is the one reported.
std::shared_ptr<BaseOutputTransformer> make_validation(const Kwargs& kwargs) {
  constexpr std::string_view kClass = "ValidationOutputTransformer";
  // Called for its check alone: a name other than these two is an error, and nothing it returns is
  // used.
  morv_core::from_kwargs(kwargs, kClass, {Key::OUTPUT_TYPES, Key::MODE});
  // Comes before the value is read, so an absent set is reported as a missing argument and not as
  // a bad value.
  internal::require_argument(kwargs, kClass, Key::OUTPUT_TYPES);
  std::set<std::string> output_types = output_types_argument(kwargs);
  // Leaves the choice of default mode to the class's constructor.
  if (!kwargs.contains(Key::MODE)) {
    return std::make_shared<ValidationOutputTransformer>(std::move(output_types));
  }
  if (const auto* mode = kwargs.get_object<schema::ValidationOutputMode>(Key::MODE)) {
    return std::make_shared<ValidationOutputTransformer>(std::move(output_types), *mode);
  }
  // The text goes to the constructor that parses it, so an unknown mode name raises the
  // enumeration's own error. `is_json` is tested first because the argument may be a typed object.
  if (kwargs.is_json(Key::MODE) && kwargs.json(Key::MODE).is_string()) {
    return std::make_shared<ValidationOutputTransformer>(std::move(output_types),
                                                         kwargs.json(Key::MODE).get<std::string>());
  }
  // Only a JSON value can be printed: a JSON 5 gives "5 is not a valid ValidationOutputMode",
  // while a typed object of another type is shown as "<object>".
  const std::string shown =
      kwargs.is_json(Key::MODE) ? morv_core::py_repr(kwargs.json(Key::MODE)) : "<object>";
  throw morv_core::ValueError(shown + " is not a valid ValidationOutputMode");
}

// Shared by the classes whose one argument is an event emitter. The event filter and validation
// factories do not list that name, so they refuse it.
template <typename T>
std::shared_ptr<BaseOutputTransformer> make_with_emitter(const Kwargs& kwargs,
                                                         std::string_view class_name) {
  morv_core::from_kwargs(kwargs, class_name, {"event_emitter"});
  return std::make_shared<T>(internal::event_emitter_argument(kwargs, class_name));
}

// The table is built on the first call and then lives in the function. Code here calls this
// function and not the exported reference, so it works even during static initialisation, before
// that reference is bound.
const std::vector<std::pair<OutputTransformerType, OutputTransformerFactory>>& type_map() {
  static const std::vector<std::pair<OutputTransformerType, OutputTransformerFactory>> table = {
      {OutputTransformerType::kEventFilter,
       [](const Kwargs& kwargs) -> std::shared_ptr<BaseOutputTransformer> {
         constexpr std::string_view kClass = "EventFilterOutputTransformer";
         morv_core::from_kwargs(kwargs, kClass, {Key::EVENT_TYPES});
         internal::require_argument(kwargs, kClass, Key::EVENT_TYPES);
         return std::make_shared<EventFilterOutputTransformer>(
             internal::string_list_argument(kwargs, Key::EVENT_TYPES));
       }},
      {OutputTransformerType::kIdentity,
       [](const Kwargs& kwargs) {
         return make_with_emitter<IdentityOutputTransformer>(kwargs, "IdentityOutputTransformer");
       }},
      {OutputTransformerType::kJson,
       [](const Kwargs& kwargs) {
         return make_with_emitter<JSONOutputTransformer>(kwargs, "JSONOutputTransformer");
       }},
      {OutputTransformerType::kThinkTag,
       [](const Kwargs& kwargs) {
         return make_with_emitter<ThinkTagOutputTransformer>(kwargs, "ThinkTagOutputTransformer");
       }},
      {OutputTransformerType::kValidation, make_validation},
  };
  return table;
}

}  // namespace

const std::vector<std::pair<OutputTransformerType, OutputTransformerFactory>>&
    OUTPUT_TRANSFORMER_TYPE_MAP = type_map();

std::string invalid_output_transformer_type_message(std::string_view type_repr) {
  return ::morv_inference::internal::invalid_type_message(kKind, type_repr, type_map());
}

OutputTransformerConfig OutputTransformerConfig::create(OutputTransformerType type, Kwargs kwargs) {
  OutputTransformerConfig config;
  config.type = type;
  config.kwargs = std::move(kwargs);
  return config;
}

// The type is proved here, the keyword arguments are not.
OutputTransformerConfig OutputTransformerConfig::create(std::string_view type, Kwargs kwargs) {
  return create(morv_core::parse_enum<OutputTransformerType>(type), std::move(kwargs));
}

OutputTransformerConfig OutputTransformerConfig::identity() {
  return create(OutputTransformerType::kIdentity);
}

// The list is stored as a typed object, not as JSON, and is first looked at by `build`.
OutputTransformerConfig OutputTransformerConfig::event_filter(
    std::vector<std::string> event_types) {
  Kwargs kwargs;
  kwargs.set_object(std::string(Key::EVENT_TYPES), std::move(event_types));
  return create(OutputTransformerType::kEventFilter, std::move(kwargs));
}

OutputTransformerConfig OutputTransformerConfig::json() {
  return create(OutputTransformerType::kJson);
}

OutputTransformerConfig OutputTransformerConfig::think_tag() {
  return create(OutputTransformerType::kThinkTag);
}

// The set has to be stored as a typed object, since `output_types_argument` refuses a JSON list.
// An empty set is accepted here and fails in `build`.
OutputTransformerConfig OutputTransformerConfig::validation(std::set<std::string> output_types,
                                                            schema::ValidationOutputMode mode) {
  Kwargs kwargs;
  kwargs.set_object(std::string(Key::OUTPUT_TYPES), std::move(output_types));
  kwargs.set_object(std::string(Key::MODE), mode);
  return create(OutputTransformerType::kValidation, std::move(kwargs));
}

OutputTransformerConfig OutputTransformerConfig::from_config(const OutputTransformer& config) {
  return ::morv_inference::internal::config_from_entry<OutputTransformerConfig>(config, kKind);
}

std::shared_ptr<BaseOutputTransformer> OutputTransformerConfig::build() const {
  return ::morv_inference::internal::build_from_table(type_map(), type, kwargs, kKind);
}

}  // namespace morv_inference::output_transformer
