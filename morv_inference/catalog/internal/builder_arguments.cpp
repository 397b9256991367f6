#include "morv_inference/catalog/internal/builder_arguments.hpp"

#include <string>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/catalog/catalog.hpp"

namespace morv_inference::catalog::internal {

std::optional<morv_core::Kwargs> builder_arguments(const morv_core::Json& value,
                                                   bool falsy_is_none) {
  if (value.is_object())
    return value.empty() ? std::nullopt : std::optional(morv_core::Kwargs::from_json(value));
  if (falsy_is_none && CatalogSupport::not_given(value))
    return std::nullopt;
  throw morv_core::TypeError("PromptBuilder() argument after ** must be a mapping, not " +
                             std::string(morv_core::py_type_name(value)));
}

}  // namespace morv_inference::catalog::internal
