// Reading the builder's keyword arguments into an invoker's constructor
// arguments, alike for every invoker family that is built from `Kwargs`
// (embedding and decision models). Not for library users.
//
//   auto name = internal::required_model_name(kwargs, "OpenAIDMInvoker");
//   auto url = internal::text_kwarg(kwargs, "base_url", "OpenAIDMInvoker");
//   internal::ModelKwargs extra = internal::read_model_kwargs(kwargs, "OpenAIDMInvoker");
//
// Throws `morv_core::TypeError` naming the class for a value of the wrong
// kind ("OpenAIDMInvoker argument 'model_kwargs' must be a mapping") and for
// a missing required argument, as a constructor call without it would.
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
// The secret under `name` (a `SecretString` or a text); none when absent or null.
std::optional<morv_core::SecretString> secret_text_kwarg(const morv_core::Kwargs& kwargs,
                                                         std::string_view name);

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
