#include "morv_inference/input_transformer/input_transformer_config.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/input_transformer/filter_empty_input_transformer.hpp"
#include "morv_inference/input_transformer/identity_input_transformer.hpp"

namespace morv_inference::input_transformer {
namespace {

using morv_core::Kwargs;
using schema::InputTransformerType;

template <typename T>
std::shared_ptr<BaseInputTransformer> make_plain(const Kwargs& kwargs,
                                                 std::string_view class_name) {
  morv_core::from_kwargs(kwargs, class_name, std::initializer_list<std::string_view>{});
  return std::make_shared<T>();
}

const std::vector<std::pair<InputTransformerType, InputTransformerFactory>>& type_map() {
  static const std::vector<std::pair<InputTransformerType, InputTransformerFactory>> table = {
      {InputTransformerType::kFilterEmpty,
       [](const Kwargs& kwargs) {
         return make_plain<FilterEmptyInputTransformer>(kwargs, "FilterEmptyInputTransformer");
       }},
      {InputTransformerType::kIdentity,
       [](const Kwargs& kwargs) {
         return make_plain<IdentityInputTransformer>(kwargs, "IdentityInputTransformer");
       }},
  };
  return table;
}

InputTransformerType type_from_entry(const Kwargs::Value& value) {
  if (const auto* json = std::get_if<morv_core::Json>(&value)) {
    if (json->is_string()) {
      return morv_core::parse_enum<InputTransformerType>(json->get<std::string>());
    }
    throw morv_core::ValueError(morv_core::py_repr(*json) + " is not a valid InputTransformerType");
  }
  const auto& object = std::get<std::any>(value);
  if (const auto* member = std::any_cast<InputTransformerType>(&object)) {
    return *member;
  }
  if (const auto* text = std::any_cast<std::string>(&object)) {
    return morv_core::parse_enum<InputTransformerType>(*text);
  }
  throw morv_core::ValueError("<object> is not a valid InputTransformerType");
}

std::shared_ptr<BaseInputTransformer> build_known(InputTransformerType type, std::string_view shown,
                                                  const Kwargs& kwargs) {
  for (const auto& [table_type, factory] : type_map()) {
    if (table_type == type) {
      return factory(kwargs);
    }
  }
  throw morv_core::ValueError(invalid_input_transformer_type_message(shown));
}

std::string type_repr(InputTransformerType type) {
  for (const auto& entry : morv_core::EnumTraits<InputTransformerType>::entries) {
    if (entry.member == type) {
      return morv_core::py_repr(type);
    }
  }
  return std::to_string(static_cast<int>(type));
}

}  // namespace

const std::vector<std::pair<InputTransformerType, InputTransformerFactory>>&
    INPUT_TRANSFORMER_TYPE_MAP = type_map();

std::string invalid_input_transformer_type_message(std::string_view type_repr) {
  std::string options;
  for (const auto& [type, factory] : type_map()) {
    options += options.empty() ? "" : ", ";
    options += morv_core::py_repr(type);
  }
  return "Invalid input transformer type: " + std::string(type_repr) + ". Valid options: {" +
         options + "}";
}

InputTransformerConfig InputTransformerConfig::create(InputTransformerType type, Kwargs kwargs) {
  InputTransformerConfig config;
  config.type = type;
  config.kwargs = std::move(kwargs);
  return config;
}

InputTransformerConfig InputTransformerConfig::create(std::string_view type, Kwargs kwargs) {
  return create(morv_core::parse_enum<InputTransformerType>(type), std::move(kwargs));
}

InputTransformerConfig InputTransformerConfig::identity() {
  return create(InputTransformerType::kIdentity);
}

InputTransformerConfig InputTransformerConfig::filter_empty() {
  return create(InputTransformerType::kFilterEmpty);
}

InputTransformerConfig InputTransformerConfig::from_config(const InputTransformer& config) {
  if (const auto* record = std::get_if<InputTransformerConfig>(&config)) {
    return *record;
  }
  if (const auto* member = std::get_if<InputTransformerType>(&config)) {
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
    throw morv_core::ValueError("Missing the 'type' key in the input transformer configuration.");
  }
  return create(type_from_entry(*type), std::move(mapping));
}

std::shared_ptr<BaseInputTransformer> InputTransformerConfig::build() const {
  return build_known(type, type_repr(type), kwargs);
}

}  // namespace morv_inference::input_transformer
