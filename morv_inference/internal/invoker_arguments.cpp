#include "morv_inference/internal/invoker_arguments.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/constants.hpp"

namespace morv_inference::internal {

using morv_core::Json;

morv_core::RetryConfig build_retry_config(const std::optional<RetryConfigArgument>& argument) {
  if (!argument) {
    return morv_core::RetryConfig::with_timeout(INVOKER_DEFAULT_TIMEOUT);
  }
  if (const auto* config = std::get_if<morv_core::RetryConfig>(&*argument)) {
    return *config;
  }
  const Json& fields = std::get<Json>(*argument);
  if (fields.is_null()) {
    return morv_core::RetryConfig::with_timeout(INVOKER_DEFAULT_TIMEOUT);
  }
  return morv_core::RetryConfig::from_json(fields);
}

std::shared_ptr<const schema::ClientConfig> client_config_from(
    const std::optional<ClientConfigArgument>& argument) {
  if (argument) {
    if (const auto* config = std::get_if<std::shared_ptr<const schema::ClientConfig>>(&*argument)) {
      if (*config) {
        return *config;
      }
    } else if (const Json& fields = std::get<Json>(*argument); !fields.is_null()) {
      return schema::ClientConfig::from_json(fields);
    }
  }
  return schema::ClientConfig::from_json(Json::object());
}

void wrong_kind(std::string_view name) {
  throw morv_core::TypeError("keyword argument " + morv_core::py_repr_str(name) +
                             " has an unexpected type");
}

std::optional<Json> mapping_or_none_kwarg(const morv_core::Kwargs& kwargs, std::string_view name) {
  if (!kwargs.contains(name)) {
    return std::nullopt;
  }
  if (!kwargs.is_json(name)) {
    wrong_kind(name);
  }
  const Json& value = kwargs.json(name);
  if (value.is_null()) {
    return std::nullopt;
  }
  if (!value.is_object()) {
    wrong_kind(name);
  }
  return value;
}

}  // namespace morv_inference::internal
