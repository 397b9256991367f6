// Output transformer configuration: one record per configured transformer.
//
// An entry may be written as a type name ("json"), a member
// (`OutputTransformerType::kThinkTag`), a flat mapping with "type" beside the
// transformer's keyword arguments, or the record itself:
//
//   auto json = OutputTransformerConfig::from_config("json");
//   auto filter = OutputTransformerConfig::from_config(
//       morv_core::Kwargs{{"type", "event_filter"}, {"event_types", {"thinking"}}});
//   auto validation = OutputTransformerConfig::validation({"text"}, ValidationOutputMode::kAny);
//   std::shared_ptr<BaseOutputTransformer> transformer = filter.build();
//
// `from_config` proves only the type: ValueError "Missing the 'type' key in the
// output transformer configuration." without one, the enumeration's ValueError
// for an unknown one. `build` makes a new transformer every time and reports
// the keyword arguments: TypeError for a name the class does not take or a
// required one that is missing, the class's own error for a bad value.
// Keyword values are JSON values, or typed objects (`std::set<std::string>`
// for "output_types", `ValidationOutputMode` for "mode", an
// `morv_core::EventEmitter` for "event_emitter").
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "morv_core/kwargs.hpp"
#include "morv_inference/output_transformer/output_transformer.hpp"
#include "morv_inference/schema/enums.hpp"

namespace morv_inference::output_transformer {

// Defines valid keys in output transformer config.
struct Key {
  static constexpr std::string_view TYPE = "type";
  static constexpr std::string_view EVENT_TYPES = "event_types";
  static constexpr std::string_view OUTPUT_TYPES = "output_types";
  static constexpr std::string_view MODE = "mode";
};

class OutputTransformerConfig;

// One configured entry: a type name, a member, a flat mapping or the record.
using OutputTransformer = std::variant<std::string, schema::OutputTransformerType,
                                       morv_core::Kwargs, OutputTransformerConfig>;

// Makes a transformer of one type from its keyword arguments.
using OutputTransformerFactory =
    std::function<std::shared_ptr<BaseOutputTransformer>(const morv_core::Kwargs& kwargs)>;

// Transformer type to factory, in the enumeration's order.
extern const std::vector<std::pair<schema::OutputTransformerType, OutputTransformerFactory>>&
    OUTPUT_TRANSFORMER_TYPE_MAP;

// Defines the output transformer config schema.
class OutputTransformerConfig {
 public:
  schema::OutputTransformerType type = schema::OutputTransformerType::kIdentity;
  morv_core::Kwargs kwargs;

  static OutputTransformerConfig create(schema::OutputTransformerType type,
                                        morv_core::Kwargs kwargs = {});
  // ValueError for a text that is no type's value.
  static OutputTransformerConfig create(std::string_view type, morv_core::Kwargs kwargs = {});

  static OutputTransformerConfig identity();
  static OutputTransformerConfig event_filter(std::vector<std::string> event_types);
  static OutputTransformerConfig json();
  static OutputTransformerConfig think_tag();
  static OutputTransformerConfig validation(
      std::set<std::string> output_types,
      schema::ValidationOutputMode mode = schema::ValidationOutputMode::kAll);

  // Any accepted form to a record; the caller's mapping is never modified.
  static OutputTransformerConfig from_config(const OutputTransformer& config);

  std::shared_ptr<BaseOutputTransformer> build() const;
};

// "Invalid output transformer type: 'x'. Valid options: {<...>, ...}".
std::string invalid_output_transformer_type_message(std::string_view type_repr);

}  // namespace morv_inference::output_transformer
