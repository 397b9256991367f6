// Input transformer configuration: one record per configured transformer.
//
// An entry may be written as a type name ("filter_empty"), a member, a flat
// mapping with "type" beside the keyword arguments, or the record:
//
//   auto config = InputTransformerConfig::from_config("filter_empty");
//   std::shared_ptr<BaseInputTransformer> transformer = config.build();   // new every call
//
// `from_config` proves only the type: ValueError "Missing the 'type' key in the
// input transformer configuration." without one, the enumeration's ValueError
// for an unknown one; the caller's mapping is never modified. `build` raises
// TypeError for a keyword argument the class does not take (the built-in
// classes take none).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "morv_core/kwargs.hpp"
#include "morv_inference/input_transformer/input_transformer.hpp"
#include "morv_inference/schema/enums.hpp"

namespace morv_inference::input_transformer {

// Defines valid keys in input transformer config.
struct Key {
  static constexpr std::string_view TYPE = "type";
};

class InputTransformerConfig;

// One configured entry: a type name, a member, a flat mapping or the record.
using InputTransformer = std::variant<std::string, schema::InputTransformerType, morv_core::Kwargs,
                                      InputTransformerConfig>;

using InputTransformerFactory =
    std::function<std::shared_ptr<BaseInputTransformer>(const morv_core::Kwargs& kwargs)>;

// Transformer type to factory, in the enumeration's order.
extern const std::vector<std::pair<schema::InputTransformerType, InputTransformerFactory>>&
    INPUT_TRANSFORMER_TYPE_MAP;

// Defines the input transformer config schema.
class InputTransformerConfig {
 public:
  schema::InputTransformerType type = schema::InputTransformerType::kIdentity;
  morv_core::Kwargs kwargs;

  static InputTransformerConfig create(schema::InputTransformerType type,
                                       morv_core::Kwargs kwargs = {});
  // ValueError for a text that is no type's value.
  static InputTransformerConfig create(std::string_view type, morv_core::Kwargs kwargs = {});

  static InputTransformerConfig identity();
  static InputTransformerConfig filter_empty();
  static InputTransformerConfig from_config(const InputTransformer& config);

  std::shared_ptr<BaseInputTransformer> build() const;
};

// "Invalid input transformer type: 'x'. Valid options: {<...>, <...>}".
std::string invalid_input_transformer_type_message(std::string_view type_repr);

}  // namespace morv_inference::input_transformer
