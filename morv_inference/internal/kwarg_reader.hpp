// Reading the builder's keyword arguments into an invoker's constructor
// arguments, and resolving a key from its argument or its environment
// variable: one vocabulary for every family (language, embedding and decision
// models, realtime sessions), so that one fault gives one error whichever
// family meets it. Not for library users.
//
//   auto name = internal::required_model_name(kwargs, "OpenAIDMInvoker");
//   auto url = internal::text_kwarg(kwargs, "base_url", "OpenAIDMInvoker");
//   Json extra = internal::model_kwargs_kwarg(kwargs, "OpenAIDMInvoker");
//   auto given = internal::secret_text_kwarg(kwargs, "api_key", "OpenAIDMInvoker");
//   morv_core::SecretString key = internal::required_key(given, "JINA_API_KEY");
//
// Throws `morv_core::TypeError` for a value of the wrong kind, in one form:
// "OpenAIDMInvoker argument 'model_kwargs' must be a mapping, not list"; for a
// missing required argument, as a constructor call without it would:
// "OpenAIDMInvoker.__init__() missing 1 required positional argument:
// 'model_name'"; and `morv_core::ValueError` "If `api_key` is not provided,
// the `JINA_API_KEY` environment variable must be set." for a key found
// nowhere.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"

namespace platform::http {
class HttpClient;
}

namespace morv_inference::internal {

// TypeError "<owner> argument '<name>' must be <kind>, not <type>", the one
// message every reader here gives for a value of the wrong kind. `owner` is
// the class, or "keyword" for a reader that serves every class alike; `type`
// is Python's name for the value given (`kwarg_type_name`).
[[noreturn]] void wrong_kind(std::string_view owner, std::string_view name, std::string_view kind,
                             std::string_view type);
// Python's name for the type of the value under `name` ("list", "int",
// "NoneType"), or "object" for a typed object.
std::string kwarg_type_name(const morv_core::Kwargs& kwargs, std::string_view name);

// The text under `name`; none when absent or null.
std::optional<std::string> text_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                      std::string_view class_name);
// The text under `name`; TypeError "<class>.__init__() missing 1 required
// positional argument: '<name>'" when absent or null.
std::string required_text_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                std::string_view class_name);
// "model_name", which nearly every invoker requires.
std::string required_model_name(const morv_core::Kwargs& kwargs, std::string_view class_name);
// The boolean under `name`; none when absent or null.
std::optional<bool> bool_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                               std::string_view class_name);
// The mapping under `name` (JSON or nested `Kwargs`); none when absent or null.
std::optional<morv_core::Json> mapping_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                             std::string_view class_name);
// An OpenRouter routing preference under `name`: a provider name, a list of
// provider names or a mapping of preferences; none when absent or null.
std::optional<morv_core::Json> routing_preference_kwarg(const morv_core::Kwargs& kwargs,
                                                        std::string_view name,
                                                        std::string_view class_name);
// The secret under `name` (a `SecretString` or a text); none when absent or null.
std::optional<morv_core::SecretString> secret_text_kwarg(const morv_core::Kwargs& kwargs,
                                                         std::string_view name,
                                                         std::string_view class_name);

// "model_kwargs", the client's further arguments: the mapping given (JSON, or
// `Kwargs` of JSON values), or an empty mapping when it is absent, null or
// empty (`[]`, `""`, `0` and `false` included, as Python's `model_kwargs or
// {}` has it); any other value is the wrong kind ("a mapping").
morv_core::Json model_kwargs_kwarg(const morv_core::Kwargs& kwargs, std::string_view class_name);
// The same rule for a value a constructor was given directly.
morv_core::Json model_kwargs_mapping(const morv_core::Json& value, std::string_view class_name);

// "model_kwargs" as `model_kwargs_kwarg` reads it, for a class that also
// takes the caller's HTTP client there: `Kwargs` whose "http_client" entry
// is the client and whose other entries are JSON.
struct ModelKwargs {
  morv_core::Json json = morv_core::Json::object();
  std::shared_ptr<platform::http::HttpClient> http_client;
};
ModelKwargs read_model_kwargs(const morv_core::Kwargs& kwargs, std::string_view class_name);

// `model_kwargs` without its "http_client" entry: a JSON value there cannot
// be a client (TypeError unless it is null).
morv_core::Json without_http_client(const morv_core::Json& model_kwargs);

// The variable's value; none when it is unset or empty.
std::optional<std::string> environment_value(std::string_view variable);
// "If `<param>` is not provided, the `<variable>` environment variable must be set."
std::string missing_key_message(std::string_view variable, std::string_view param = "api_key");
// `key` when it is given and not empty, else the variable's value; ValueError
// `missing_key_message` when neither holds one. The variable is read now.
morv_core::SecretString required_key(const std::optional<morv_core::SecretString>& key,
                                     std::string_view variable, std::string_view param = "api_key");

// TypeError "<class>.__init__() missing 1 required positional argument: '<name>'".
[[noreturn]] void throw_missing_argument(std::string_view class_name, std::string_view name);

}  // namespace morv_inference::internal
