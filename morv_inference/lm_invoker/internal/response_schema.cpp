#include "morv_inference/lm_invoker/internal/response_schema.hpp"

#include <memory>
#include <variant>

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

}  // namespace morv_inference::lm_invoker::internal
