/*
 * Reads invoker arguments that may be missing, a typed object or JSON. The two configuration
 * functions take a record first, then JSON, and fall back to a default for a missing or null
 * argument. The `wrong_kind` overloads find the type name to report and pass it to the shared
 * thrower.
 */
#include "morv_inference/internal/invoker_arguments.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"

namespace morv_inference::internal {

using morv_core::Json;

morv_core::RetryConfig build_retry_config(const std::optional<RetryConfigArgument>& argument) {
  if (!argument) {
    return morv_core::RetryConfig::with_timeout(INVOKER_DEFAULT_TIMEOUT);
  }
  if (const auto* config = std::get_if<morv_core::RetryConfig>(&*argument)) {
    return *config;
  }
  // The variant has two alternatives and the record has already returned, so this `get` finds the
  // JSON one.
  const Json& fields = std::get<Json>(*argument);
  if (fields.is_null()) {
    return morv_core::RetryConfig::with_timeout(INVOKER_DEFAULT_TIMEOUT);
  }
  return morv_core::RetryConfig::from_json(fields);
}

std::shared_ptr<const schema::ClientConfig> client_config_from(
    const std::optional<ClientConfigArgument>& argument) {
  if (argument) {
    // A null record pointer enters this branch without returning, and the `else` is then skipped,
    // so it drops to the default at the end.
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

void wrong_kind(const morv_core::Kwargs& kwargs, std::string_view name, std::string_view kind) {
  // The four text arguments select the overload that throws; "keyword" stands where other readers
  // put a class name.
  internal::wrong_kind("keyword", name, kind, kwarg_type_name(kwargs, name));
}

void wrong_kind(const Json& value, std::string_view name, std::string_view kind) {
  internal::wrong_kind("keyword", name, kind, morv_core::py_type_name(value));
}

std::optional<Json> mapping_or_none_kwarg(const morv_core::Kwargs& kwargs, std::string_view name) {
  if (!kwargs.contains(name)) {
    return std::nullopt;
  }
  if (!kwargs.is_json(name)) {
    wrong_kind(kwargs, name, "a mapping");
  }
  const Json& value = kwargs.json(name);
  if (value.is_null()) {
    return std::nullopt;
  }
  // An empty mapping passes and comes back as an empty object, distinct from the none returned for
  // an absent or null argument.
  if (!value.is_object()) {
    wrong_kind(kwargs, name, "a mapping");
  }
  return value;
}

}  // namespace morv_inference::internal
