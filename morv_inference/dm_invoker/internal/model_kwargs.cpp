/*
 * Reads the model name and the extra client arguments from keyword arguments that hold either JSON
 * values or typed C++ objects. Presence is tested first and the kind of value after it, so an
 * absent argument and a JSON null both count as not given, while a value of another kind raises a
 * TypeError naming the class. An HTTP client travels beside the JSON, since JSON cannot hold a
 * live object.
 */
#include "morv_inference/dm_invoker/internal/model_kwargs.hpp"

#include "morv_core/errors.hpp"

namespace morv_inference::dm_invoker::internal {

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

std::string required_model_name(const morv_core::Kwargs& kwargs, std::string_view class_name) {
  // Null counts as missing here too, but an empty string is present and is returned as it is.
  auto name = text_kwarg(kwargs, "model_name", class_name);
  if (!name) {
    throw morv_core::TypeError(std::string(class_name) +
                               ".__init__() missing 1 required positional argument: 'model_name'");
  }
  return std::move(*name);
}

ModelKwargs read_model_kwargs(const morv_core::Kwargs& kwargs, std::string_view class_name) {
  ModelKwargs result;
  if (!kwargs.contains("model_kwargs")) {
    return result;
  }
  if (const auto* given = kwargs.get_object<morv_core::Kwargs>("model_kwargs")) {
    // Works on a copy so that taking the client out leaves the caller's arguments unchanged.
    morv_core::Kwargs rest = *given;
    if (const auto* client =
            rest.get_object<std::shared_ptr<platform::http::HttpClient>>("http_client")) {
      result.http_client = *client;
      // Taken out first so that the client does not reach the JSON built below.
      rest.erase("http_client");
    }
    result.json = rest.to_json();
    return result;
  }
  if (!kwargs.is_json("model_kwargs")) {
    wrong_kind(class_name, "model_kwargs", "a mapping");
  }
  const Json& value = kwargs.json("model_kwargs");
  if (value.is_null()) {
    return result;
  }
  if (!value.is_object()) {
    wrong_kind(class_name, "model_kwargs", "a mapping");
  }
  result.json = value;
  return result;
}

Json without_http_client(const Json& model_kwargs) {
  Json rest = model_kwargs.is_object() ? model_kwargs : Json::object();
  // A null entry is dropped: {"http_client": null, "timeout": 5} gives {"timeout": 5}. Input that
  // is not an object has already become an empty one.
  if (auto entry = rest.find("http_client"); entry != rest.end()) {
    if (!entry->is_null()) {
      throw morv_core::TypeError(
          "model_kwargs 'http_client' must be an HTTP client object, not a JSON value");
    }
    rest.erase(entry);
  }
  return rest;
}

}  // namespace morv_inference::dm_invoker::internal
