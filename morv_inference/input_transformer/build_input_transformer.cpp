/*
 * Turns a type and keyword arguments into a ready transformer. The text overload resolves the name
 * to an enumeration member and hands over to the member overload, which fills a temporary
 * configuration record and builds from it.
 */
#include "morv_inference/input_transformer/build_input_transformer.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/input_transformer/input_transformer_config.hpp"

namespace morv_inference::input_transformer {

std::shared_ptr<BaseInputTransformer> build_input_transformer(std::string_view type,
                                                              const morv_core::Kwargs& kwargs) {
  // Parsing without throwing lets an unknown name be reported with this family's own message, the
  // name quoted by `py_repr_str`.
  const auto member = morv_core::try_parse_enum<schema::InputTransformerType>(type);
  if (!member) {
    throw morv_core::ValueError(
        invalid_input_transformer_type_message(morv_core::py_repr_str(type)));
  }
  return build_input_transformer(*member, kwargs);
}

std::shared_ptr<BaseInputTransformer> build_input_transformer(schema::InputTransformerType type,
                                                              const morv_core::Kwargs& kwargs) {
  return InputTransformerConfig::create(type, kwargs).build();
}

}  // namespace morv_inference::input_transformer
