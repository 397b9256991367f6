/*
 * Decides whether a response schema asks for structured output, and turns a model's parsed answer
 * into output data: a record for a record class, the mapping itself otherwise.
 */
#include "morv_inference/lm_invoker/internal/response_schema.hpp"

#include <memory>
#include <variant>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_inference::lm_invoker::internal {

bool schema_is_set(const std::optional<schema::ResponseSchema>& response_schema) {
  if (!response_schema) {
    return false;
  }
  if (const auto* mapping = std::get_if<morv_core::Json>(&*response_schema)) {
    return !mapping->is_null() && !mapping->empty();
  }
  return std::get<std::shared_ptr<const schema::RecordClass>>(*response_schema) != nullptr;
}

schema::LMOutputData structured_output_data(
    const morv_core::Json& value, const std::optional<schema::ResponseSchema>& response_schema) {
  // Checked before the schema is looked at, so a list fails with the same error under any schema
  // and `validate` receives a mapping.
  if (!value.is_object()) {
    throw morv_core::TypeError("Expected structured_output to be a dictionary, got <class '" +
                               std::string(morv_core::py_type_name(value)) + "'>.");
  }
  if (response_schema) {
    if (const auto* record =
            std::get_if<std::shared_ptr<const schema::RecordClass>>(&*response_schema)) {
      return (*record)->validate(value);
    }
  }
  // Reached with a mapping schema or with none: the value is passed on without being compared with
  // the schema.
  return schema::LMOutputData(std::in_place_type<morv_core::Json>, value);
}

}  // namespace morv_inference::lm_invoker::internal
