#include "morv_inference/output_transformer/output_transformer_config.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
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

std::set<std::string> output_types_argument(const Kwargs& kwargs) {
  // Only a set is accepted: a list (what a mapping parsed from JSON holds) is
  // refused like any other value.
  if (const auto* set = kwargs.get_object<std::set<std::string>>(Key::OUTPUT_TYPES)) {
    return *set;
  }
  throw morv_core::ValueError("output_types must be a non-empty set of strings.");
}

std::shared_ptr<BaseOutputTransformer> make_validation(const Kwargs& kwargs) {
  constexpr std::string_view kClass = "ValidationOutputTransformer";
  morv_core::from_kwargs(kwargs, kClass, {Key::OUTPUT_TYPES, Key::MODE});
  internal::require_argument(kwargs, kClass, Key::OUTPUT_TYPES);
  std::set<std::string> output_types = output_types_argument(kwargs);
  if (!kwargs.contains(Key::MODE)) {
    return std::make_shared<ValidationOutputTransformer>(std::move(output_types));
  }
  if (const auto* mode = kwargs.get_object<schema::ValidationOutputMode>(Key::MODE)) {
    return std::make_shared<ValidationOutputTransformer>(std::move(output_types), *mode);
  }
  if (kwargs.is_json(Key::MODE) && kwargs.json(Key::MODE).is_string()) {
    return std::make_shared<ValidationOutputTransformer>(std::move(output_types),
                                                         kwargs.json(Key::MODE).get<std::string>());
  }
  const std::string shown =
      kwargs.is_json(Key::MODE) ? morv_core::py_repr(kwargs.json(Key::MODE)) : "<object>";
  throw morv_core::ValueError(shown + " is not a valid ValidationOutputMode");
}

template <typename T>
std::shared_ptr<BaseOutputTransformer> make_with_emitter(const Kwargs& kwargs,
                                                         std::string_view class_name) {
  morv_core::from_kwargs(kwargs, class_name, {"event_emitter"});
  return std::make_shared<T>(internal::event_emitter_argument(kwargs, class_name));
}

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

std::string type_repr(OutputTransformerType type) {
  for (const auto& entry : morv_core::EnumTraits<OutputTransformerType>::entries) {
    if (entry.member == type) {
      return morv_core::py_repr(type);
    }
  }
  return std::to_string(static_cast<int>(type));
}

// Validates the "type" entry of a mapping and turns it into the member.
OutputTransformerType type_from_entry(const Kwargs::Value& value) {
  if (const auto* json = std::get_if<morv_core::Json>(&value)) {
    if (json->is_string()) {
      return morv_core::parse_enum<OutputTransformerType>(json->get<std::string>());
    }
    throw morv_core::ValueError(morv_core::py_repr(*json) +
                                " is not a valid OutputTransformerType");
  }
  const auto& object = std::get<std::any>(value);
  if (const auto* member = std::any_cast<OutputTransformerType>(&object)) {
    return *member;
  }
  if (const auto* text = std::any_cast<std::string>(&object)) {
    return morv_core::parse_enum<OutputTransformerType>(*text);
  }
  throw morv_core::ValueError("<object> is not a valid OutputTransformerType");
}

}  // namespace

const std::vector<std::pair<OutputTransformerType, OutputTransformerFactory>>&
    OUTPUT_TRANSFORMER_TYPE_MAP = type_map();

std::string invalid_output_transformer_type_message(std::string_view type_repr) {
  std::string options;
  for (const auto& [type, factory] : type_map()) {
    options += options.empty() ? "" : ", ";
    options += morv_core::py_repr(type);
  }
  return "Invalid output transformer type: " + std::string(type_repr) + ". Valid options: {" +
         options + "}";
}

OutputTransformerConfig OutputTransformerConfig::create(OutputTransformerType type, Kwargs kwargs) {
  OutputTransformerConfig config;
  config.type = type;
  config.kwargs = std::move(kwargs);
  return config;
}

OutputTransformerConfig OutputTransformerConfig::create(std::string_view type, Kwargs kwargs) {
  return create(morv_core::parse_enum<OutputTransformerType>(type), std::move(kwargs));
}

OutputTransformerConfig OutputTransformerConfig::identity() {
  return create(OutputTransformerType::kIdentity);
}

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

OutputTransformerConfig OutputTransformerConfig::validation(std::set<std::string> output_types,
                                                            schema::ValidationOutputMode mode) {
  Kwargs kwargs;
  kwargs.set_object(std::string(Key::OUTPUT_TYPES), std::move(output_types));
  kwargs.set_object(std::string(Key::MODE), mode);
  return create(OutputTransformerType::kValidation, std::move(kwargs));
}

OutputTransformerConfig OutputTransformerConfig::from_config(const OutputTransformer& config) {
  if (const auto* record = std::get_if<OutputTransformerConfig>(&config)) {
    return *record;
  }
  if (const auto* member = std::get_if<OutputTransformerType>(&config)) {
    return create(*member);
  }
  Kwargs mapping;
  if (const auto* text = std::get_if<std::string>(&config)) {
    mapping.set(std::string(Key::TYPE), *text);
  } else {
    mapping = std::get<Kwargs>(config);
  }
  std::optional<Kwargs::Value> type = mapping.pop(Key::TYPE);
  if (!type) {
    throw morv_core::ValueError("Missing the 'type' key in the output transformer configuration.");
  }
  return create(type_from_entry(*type), std::move(mapping));
}

std::shared_ptr<BaseOutputTransformer> OutputTransformerConfig::build() const {
  for (const auto& [table_type, factory] : type_map()) {
    if (table_type == type) {
      return factory(kwargs);
    }
  }
  throw morv_core::ValueError(invalid_output_transformer_type_message(type_repr(type)));
}

}  // namespace morv_inference::output_transformer
