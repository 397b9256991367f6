#include "morv_inference/internal/kwarg_reader.hpp"

#include <cstdlib>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_inference::internal {

using morv_core::Json;

namespace {

[[noreturn]] void wrong_kind(std::string_view class_name, std::string_view name,
                             std::string_view kind) {
  throw morv_core::TypeError(std::string(class_name) + " argument '" + std::string(name) +
                             "' must be " + std::string(kind));
}

}  // namespace

std::optional<std::string> text_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                      std::string_view class_name) {
  if (!kwargs.contains(name)) {
    return std::nullopt;
  }
  if (!kwargs.is_json(name)) {
    wrong_kind(class_name, name, "a string");
  }
  const Json& value = kwargs.json(name);
  if (value.is_null()) {
    return std::nullopt;
  }
  if (!value.is_string()) {
    wrong_kind(class_name, name, "a string");
  }
  return value.get<std::string>();
}

std::optional<Json> mapping_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                  std::string_view class_name) {
  if (!kwargs.contains(name)) {
    return std::nullopt;
  }
  if (const auto* nested = kwargs.get_object<morv_core::Kwargs>(name)) {
    return nested->to_json();
  }
  if (!kwargs.is_json(name)) {
    wrong_kind(class_name, name, "a mapping");
  }
  const Json& value = kwargs.json(name);
  if (value.is_null()) {
    return std::nullopt;
  }
  if (!value.is_object()) {
    wrong_kind(class_name, name, "a mapping");
  }
  return value;
}

std::optional<morv_core::SecretString> secret_text_kwarg(const morv_core::Kwargs& kwargs,
                                                         std::string_view name) {
  if (!kwargs.contains(name)) {
    return std::nullopt;
  }
  if (const auto* secret = kwargs.get_object<morv_core::SecretString>(name)) {
    return *secret;
  }
  if (kwargs.is_json(name)) {
    const Json& value = kwargs.json(name);
    if (value.is_null()) {
      return std::nullopt;
    }
    if (value.is_string()) {
      return morv_core::SecretString(value.get<std::string>());
    }
  }
  throw morv_core::TypeError("keyword argument " + morv_core::py_repr_str(name) +
                             " must be a text");
}

std::optional<std::string> environment_value(std::string_view variable) {
  const std::string name(variable);
  const char* value = std::getenv(name.c_str());
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

std::string missing_key_message(std::string_view variable, std::string_view param) {
  return "If `" + std::string(param) + "` is not provided, the `" + std::string(variable) +
         "` environment variable must be set.";
}

morv_core::SecretString required_key(const std::optional<morv_core::SecretString>& key,
                                     std::string_view variable, std::string_view param) {
  if (key && !key->empty()) {
    return *key;
  }
  if (auto from_environment = environment_value(variable)) {
    return morv_core::SecretString(std::move(*from_environment));
  }
  throw morv_core::ValueError(missing_key_message(variable, param));
}

void throw_missing_argument(std::string_view class_name, std::string_view name) {
  throw morv_core::TypeError(std::string(class_name) +
                             ".__init__() missing 1 required positional argument: '" +
                             std::string(name) + "'");
}

std::string required_model_name(const morv_core::Kwargs& kwargs, std::string_view class_name) {
  auto name = text_kwarg(kwargs, "model_name", class_name);
  if (!name) {
    throw_missing_argument(class_name, "model_name");
  }
  return std::move(*name);
}

ModelKwargs read_model_kwargs(const morv_core::Kwargs& kwargs, std::string_view class_name) {
  ModelKwargs result;
  if (const auto* given = kwargs.get_object<morv_core::Kwargs>("model_kwargs")) {
    morv_core::Kwargs rest = *given;
    if (const auto* client =
            rest.get_object<std::shared_ptr<platform::http::HttpClient>>("http_client")) {
      result.http_client = *client;
      rest.erase("http_client");
    }
    result.json = rest.to_json();
    return result;
  }
  if (auto mapping = mapping_kwarg(kwargs, "model_kwargs", class_name)) {
    result.json = std::move(*mapping);
  }
  return result;
}

Json without_http_client(const Json& model_kwargs) {
  Json rest = model_kwargs.is_object() ? model_kwargs : Json::object();
  if (auto entry = rest.find("http_client"); entry != rest.end()) {
    if (!entry->is_null()) {
      throw morv_core::TypeError(
          "model_kwargs 'http_client' must be an HTTP client object, not a JSON value");
    }
    rest.erase(entry);
  }
  return rest;
}

}  // namespace morv_inference::internal
