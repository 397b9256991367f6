/*
 * Maps transformer types to factories and turns configuration records into transformers. The
 * `create` overloads and `from_config` produce a record, and `build` hands its type and keyword
 * arguments, with the table from `type_map`, to the shared table builder. The invalid-type message
 * is made from the same table, so a new transformer type needs its entry there.
 */
#include "morv_inference/input_transformer/input_transformer_config.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/input_transformer/filter_empty_input_transformer.hpp"
#include "morv_inference/input_transformer/identity_input_transformer.hpp"
#include "morv_inference/internal/transformer_config.hpp"

namespace morv_inference::input_transformer {
namespace {

using morv_core::Kwargs;
using schema::InputTransformerType;

// How messages name this family of transformers.
constexpr std::string_view kKind = "input";

// The empty list of accepted names makes `from_kwargs` the check that nothing was given. It runs
// before the object is made, so a stray argument is reported rather than ignored.
template <typename T>
std::shared_ptr<BaseInputTransformer> make_plain(const Kwargs& kwargs,
                                                 std::string_view class_name) {
  morv_core::from_kwargs(kwargs, class_name, std::initializer_list<std::string_view>{});
  return std::make_shared<T>();
}

// The local static is built on the first call, so functions in this file can use the table even
// before the namespace-scope reference below is initialized.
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

}  // namespace

const std::vector<std::pair<InputTransformerType, InputTransformerFactory>>&
    INPUT_TRANSFORMER_TYPE_MAP = type_map();

std::string invalid_input_transformer_type_message(std::string_view type_repr) {
  return internal::invalid_type_message(kKind, type_repr, type_map());
}

InputTransformerConfig InputTransformerConfig::create(InputTransformerType type, Kwargs kwargs) {
  InputTransformerConfig config;
  config.type = type;
  config.kwargs = std::move(kwargs);
  return config;
}

InputTransformerConfig InputTransformerConfig::create(std::string_view type, Kwargs kwargs) {
  // An unknown text throws here, before a record exists; the keyword arguments are stored
  // unchecked and are only tested when `build` runs.
  return create(morv_core::parse_enum<InputTransformerType>(type), std::move(kwargs));
}

InputTransformerConfig InputTransformerConfig::identity() {
  return create(InputTransformerType::kIdentity);
}

InputTransformerConfig InputTransformerConfig::filter_empty() {
  return create(InputTransformerType::kFilterEmpty);
}

InputTransformerConfig InputTransformerConfig::from_config(const InputTransformer& config) {
  return internal::config_from_entry<InputTransformerConfig>(config, kKind);
}

std::shared_ptr<BaseInputTransformer> InputTransformerConfig::build() const {
  return internal::build_from_table(type_map(), type, kwargs, kKind);
}

}  // namespace morv_inference::input_transformer
