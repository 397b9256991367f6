/*
 * Reads single keyword arguments and checks their kind, so that a bad value ends in a `TypeError`
 * naming the owner and the argument. Most readers go through `json_kwarg`, which folds absent and
 * null into one null pointer, then test the JSON type and copy the value out. Readers that also
 * accept a typed object must look for it first, because `json_kwarg` rejects typed objects. The
 * last functions resolve keys, from the argument or else from the environment.
 */
#include "morv_inference/internal/kwarg_reader.hpp"

#include <cstdlib>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_inference::internal {

using morv_core::Json;

namespace {

// Python's truth of the value: `model_kwargs or {}` takes every false one as
// no mapping at all.
bool is_empty_value(const Json& value) {
  // False, 0, 0.0, an empty string and an empty list count as empty. Integers are compared as
  // doubles, which can lose digits but cannot turn a nonzero integer into 0.
  switch (value.type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return !value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.get<double>() == 0.0;
    case Json::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
      return value.empty();
    case Json::value_t::discarded:
      break;
  }
  return false;
}

// The JSON value under `name`, or null when absent; wrong kind when it is a
// typed object.
const Json* json_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                       std::string_view class_name, std::string_view kind) {
  if (!kwargs.contains(name)) {
    return nullptr;
  }
  if (!kwargs.is_json(name)) {
    wrong_kind(class_name, name, kind, "object");
  }
  const Json& value = kwargs.json(name);
  // The pointer refers to a value held by `kwargs`, so it must not be kept beyond the life of
  // `kwargs`.
  return value.is_null() ? nullptr : &value;
}

constexpr std::string_view kModelKwargs = "model_kwargs";

}  // namespace

// Owner "Foo", name "stream", kind "a boolean" and type "object" give "Foo argument 'stream' must
// be a boolean, not object".
void wrong_kind(std::string_view owner, std::string_view name, std::string_view kind,
                std::string_view type) {
  throw morv_core::TypeError(std::string(owner) + " argument '" + std::string(name) + "' must be " +
                             std::string(kind) + ", not " + std::string(type));
}

// A typed object is reported as plain "object", since only JSON values can be asked for their
// Python type name.
std::string kwarg_type_name(const morv_core::Kwargs& kwargs, std::string_view name) {
  if (!kwargs.is_json(name)) {
    return "object";
  }
  return std::string(morv_core::py_type_name(kwargs.json(name)));
}

std::optional<std::string> text_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                      std::string_view class_name) {
  const Json* value = json_kwarg(kwargs, name, class_name, "a string");
  if (value == nullptr) {
    return std::nullopt;
  }
  // Nothing is converted: a number or boolean is an error, not its text. An empty string is a
  // valid result.
  if (!value->is_string()) {
    wrong_kind(class_name, name, "a string", morv_core::py_type_name(*value));
  }
  return value->get<std::string>();
}

std::string required_text_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                std::string_view class_name) {
  auto text = text_kwarg(kwargs, name, class_name);
  // An explicit null is reported as missing too, because `text_kwarg` returns none for it. An
  // empty string passes.
  if (!text) {
    throw_missing_argument(class_name, name);
  }
  return std::move(*text);
}

std::string required_model_name(const morv_core::Kwargs& kwargs, std::string_view class_name) {
  return required_text_kwarg(kwargs, "model_name", class_name);
}

std::optional<bool> bool_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                               std::string_view class_name) {
  const Json* value = json_kwarg(kwargs, name, class_name, "a boolean");
  if (value == nullptr) {
    return std::nullopt;
  }
  // Only true and false are taken; 0 and 1 are numbers in JSON and throw.
  if (!value->is_boolean()) {
    wrong_kind(class_name, name, "a boolean", morv_core::py_type_name(*value));
  }
  return value->get<bool>();
}

std::optional<Json> mapping_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                  std::string_view class_name) {
  // A nested `Kwargs` is a typed object, which `json_kwarg` would reject, so it is converted to
  // JSON before that call.
  if (const auto* nested = kwargs.get_object<morv_core::Kwargs>(name)) {
    return nested->to_json();
  }
  const Json* value = json_kwarg(kwargs, name, class_name, "a mapping");
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_object()) {
    wrong_kind(class_name, name, "a mapping", morv_core::py_type_name(*value));
  }
  return *value;
}

std::optional<Json> routing_preference_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                             std::string_view class_name) {
  constexpr std::string_view kKind = "a provider name, a list of provider names or a mapping";
  const Json* value = json_kwarg(kwargs, name, class_name, kKind);
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string() && !value->is_array() && !value->is_object()) {
    wrong_kind(class_name, name, kKind, morv_core::py_type_name(*value));
  }
  // Members are checked one by one, so ["a", 5] fails at 5 and the message names that member's
  // type. An empty list passes, and the contents of a mapping are not looked at.
  if (value->is_array()) {
    for (const Json& member : *value) {
      if (!member.is_string()) {
        wrong_kind(class_name, name, "a list of provider names",
                   "list holding " + std::string(morv_core::py_type_name(member)));
      }
    }
  }
  return *value;
}

std::optional<morv_core::SecretString> secret_text_kwarg(const morv_core::Kwargs& kwargs,
                                                         std::string_view name,
                                                         std::string_view class_name) {
  // A value already wrapped is returned as it is. An empty secret is returned as well, and it is
  // `required_key` that treats one as not given.
  if (const auto* secret = kwargs.get_object<morv_core::SecretString>(name)) {
    return *secret;
  }
  const Json* value = json_kwarg(kwargs, name, class_name, "a string");
  if (value == nullptr) {
    return std::nullopt;
  }
  if (!value->is_string()) {
    // The value itself stays out of the message: it may be the secret.
    wrong_kind(class_name, name, "a string", morv_core::py_type_name(*value));
  }
  return morv_core::SecretString(value->get<std::string>());
}

// The caller gets a JSON object or an exception: null, 0, false, "" and [] all become {}, while 5
// or "x" throws.
Json model_kwargs_mapping(const Json& value, std::string_view class_name) {
  if (value.is_object()) {
    return value;
  }
  if (is_empty_value(value)) {
    return Json::object();
  }
  wrong_kind(class_name, kModelKwargs, "a mapping", morv_core::py_type_name(value));
}

Json model_kwargs_kwarg(const morv_core::Kwargs& kwargs, std::string_view class_name) {
  if (const auto* nested = kwargs.get_object<morv_core::Kwargs>(kModelKwargs)) {
    return nested->to_json();
  }
  const Json* value = json_kwarg(kwargs, kModelKwargs, class_name, "a mapping");
  // Absent and null both end as an empty object, so callers need no separate case for them.
  return value == nullptr ? Json::object() : model_kwargs_mapping(*value, class_name);
}

// Splits the model arguments into a live HTTP client, which has its own field, and the JSON
// remainder. Only a nested `Kwargs` can carry the client; the JSON form leaves `http_client` at
// its default.
ModelKwargs read_model_kwargs(const morv_core::Kwargs& kwargs, std::string_view class_name) {
  ModelKwargs result;
  if (const auto* given = kwargs.get_object<morv_core::Kwargs>(kModelKwargs)) {
    // The copy lets the client entry be erased while the caller's arguments keep it.
    morv_core::Kwargs rest = *given;
    if (const auto* client =
            rest.get_object<std::shared_ptr<platform::http::HttpClient>>("http_client")) {
      // The shared pointer is copied before the erase, because `client` points at the entry being
      // removed. Erasing before `to_json` keeps the client out of the JSON.
      result.http_client = *client;
      rest.erase("http_client");
    }
    result.json = rest.to_json();
    return result;
  }
  result.json = model_kwargs_kwarg(kwargs, class_name);
  return result;
}

Json without_http_client(const Json& model_kwargs) {
  // Works on a copy, and anything other than an object counts as an empty mapping.
  Json rest = model_kwargs.is_object() ? model_kwargs : Json::object();
  if (auto entry = rest.find("http_client"); entry != rest.end()) {
    // A null entry means no client and is simply dropped; any other JSON value cannot stand for a
    // client object and throws.
    if (!entry->is_null()) {
      throw morv_core::TypeError(
          "model_kwargs 'http_client' must be an HTTP client object, not a JSON value");
    }
    rest.erase(entry);
  }
  return rest;
}

std::optional<std::string> environment_value(std::string_view variable) {
  // `getenv` needs a terminated string, which a `string_view` does not promise.
  const std::string name(variable);
  const char* value = std::getenv(name.c_str());
  // A variable set to nothing counts as unset, so `required_key` reports the key as missing
  // instead of returning an empty one.
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  return std::string(value);
}

std::string missing_key_message(std::string_view variable, std::string_view param) {
  return "If `" + std::string(param) + "` is not provided, the `" + std::string(variable) +
         "` environment variable must be set.";
}

// An explicit key wins over the environment, and an empty one is treated like none. The
// environment is read anew on each call that reaches it, so a later change to the variable is
// seen.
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

// Each throw names one argument, so with several missing the caller learns of the first one read.
void throw_missing_argument(std::string_view class_name, std::string_view name) {
  throw morv_core::TypeError(std::string(class_name) +
                             ".__init__() missing 1 required positional argument: '" +
                             std::string(name) + "'");
}

}  // namespace morv_inference::internal
