// Reading the builder's keyword arguments into an invoker's constructor
// arguments, and resolving a key from its argument or its environment
// variable: one vocabulary for every family (language, embedding and decision
// models, realtime sessions), so that one fault gives one error whichever
// family meets it. Not for library users.
//
//   auto name = internal::required_model_name(kwargs, "OpenAIDMInvoker");
//   auto url = internal::text_kwarg(kwargs, "base_url", "OpenAIDMInvoker");
//   internal::ModelKwargs extra = internal::read_model_kwargs(kwargs, "OpenAIDMInvoker");
//   auto given = internal::secret_text_kwarg(kwargs, "api_key");
//   morv_core::SecretString key = internal::required_key(given, "JINA_API_KEY");
//
// Throws `morv_core::TypeError` naming the class for a value of the wrong
// kind ("OpenAIDMInvoker argument 'model_kwargs' must be a mapping") and for
// a missing required argument, as a constructor call without it would; and
// `morv_core::ValueError` "If `api_key` is not provided, the `JINA_API_KEY`
// environment variable must be set." for a key found nowhere.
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

// The text under `name`; none when absent or null.
std::optional<std::string> text_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                      std::string_view class_name);
// The mapping under `name` (JSON or nested `Kwargs`); none when absent or null.
std::optional<morv_core::Json> mapping_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                             std::string_view class_name);
// The secret under `name` (a `SecretString` or a text); none when absent or
// null. TypeError "keyword argument '<name>' must be a text" for any other value.
std::optional<morv_core::SecretString> secret_text_kwarg(const morv_core::Kwargs& kwargs,
                                                         std::string_view name);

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
// "model_name", which every such invoker requires.
std::string required_model_name(const morv_core::Kwargs& kwargs, std::string_view class_name);

// "model_kwargs": a JSON mapping (null: none), or `Kwargs` whose
// "http_client" is the caller's HTTP client and whose other entries are JSON.
struct ModelKwargs {
  morv_core::Json json = morv_core::Json::object();
  std::shared_ptr<platform::http::HttpClient> http_client;
};
ModelKwargs read_model_kwargs(const morv_core::Kwargs& kwargs, std::string_view class_name);

// `model_kwargs` without its "http_client" entry: a JSON value there cannot
// be a client (TypeError unless it is null).
morv_core::Json without_http_client(const morv_core::Json& model_kwargs);

}  // namespace morv_inference::internal
