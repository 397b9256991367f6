/*
 * Builds a transformer of one of the three legacy types from a type name or an enum value. Both
 * overloads issue the deprecation warning first, so a call that then fails has warned too, and
 * pass the type with its printable form to build_legacy. That function rejects newer types,
 * gathers the arguments and calls the matching factory from OUTPUT_TRANSFORMER_TYPE_MAP.
 */
#include "morv_inference/output_transformer/build_output_transformer.hpp"

#include "morv_core/deprecation.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/output_transformer/output_transformer_config.hpp"

namespace morv_inference::output_transformer {
namespace {

using schema::OutputTransformerType;

// A function-local static, built on first use, so build_legacy can read the list without relying
// on when the namespace-level reference is initialized.
const std::vector<OutputTransformerType>& legacy_types() {
  static const std::vector<OutputTransformerType> types = {OutputTransformerType::kIdentity,
                                                           OutputTransformerType::kJson,
                                                           OutputTransformerType::kThinkTag};
  return types;
}

constexpr morv_core::Deprecation kDeprecation{
    "0.6", "0.7", "Use `OutputTransformerConfig.from_config()` instead."};

std::shared_ptr<BaseOutputTransformer> build_legacy(
    OutputTransformerType type, const std::string& shown,
    std::optional<morv_core::EventEmitter> event_emitter, const morv_core::Kwargs& kwargs) {
  bool legacy = false;
  for (OutputTransformerType candidate : legacy_types()) {
    legacy = legacy || candidate == type;
  }
  // Checked before the table is searched, so a newer type that has a factory there still gets the
  // message pointing to from_config.
  if (!legacy) {
    throw morv_core::ValueError("Newer output transformer type " + shown +
                                " is not supported by `build_output_transformer()`. Please use "
                                "`OutputTransformerConfig.from_config()` instead.");
  }
  morv_core::Kwargs arguments;
  // Set even when no emitter was given, as an empty optional, a form that event_emitter_argument
  // reads as none.
  arguments.set_object("event_emitter", std::move(event_emitter));
  arguments.update(kwargs);
  for (const auto& [table_type, factory] : OUTPUT_TRANSFORMER_TYPE_MAP) {
    if (table_type == type) {
      return factory(arguments);
    }
  }
  // Reached only if a legacy type has no entry in the table.
  throw morv_core::ValueError(invalid_output_transformer_type_message(shown));
}

}  // namespace

const std::vector<OutputTransformerType>& LEGACY_OUTPUT_TRANSFORMER_TYPES = legacy_types();

std::shared_ptr<BaseOutputTransformer> build_output_transformer(
    std::string_view type, std::optional<morv_core::EventEmitter> event_emitter,
    const morv_core::Kwargs& kwargs) {
  morv_core::warn_deprecated("build_output_transformer", kDeprecation);
  const std::string shown = morv_core::py_repr_str(type);
  const auto member = morv_core::try_parse_enum<OutputTransformerType>(type);
  if (!member) {
    throw morv_core::ValueError(invalid_output_transformer_type_message(shown));
  }
  return build_legacy(*member, shown, std::move(event_emitter), kwargs);
}

std::shared_ptr<BaseOutputTransformer> build_output_transformer(
    OutputTransformerType type, std::optional<morv_core::EventEmitter> event_emitter,
    const morv_core::Kwargs& kwargs) {
  morv_core::warn_deprecated("build_output_transformer", kDeprecation);
  return build_legacy(type, morv_core::py_repr(type), std::move(event_emitter), kwargs);
}

}  // namespace morv_inference::output_transformer
