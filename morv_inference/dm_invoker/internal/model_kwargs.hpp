// The keyword arguments the decision-model invokers read alike from the
// builder's `Kwargs`: the model name and the extra client arguments.
//
// Throws `morv_core::TypeError` naming the class for a value of the wrong kind
// ("OpenAIDMInvoker argument 'model_kwargs' must be a mapping") and for a
// missing model name, as a constructor call without it would.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"

namespace platform::http {
class HttpClient;
}

namespace morv_inference::dm_invoker::internal {

std::string required_model_name(const morv_core::Kwargs& kwargs, std::string_view class_name);

// A text argument; none when absent or null.
std::optional<std::string> text_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                      std::string_view class_name);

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

}  // namespace morv_inference::dm_invoker::internal
