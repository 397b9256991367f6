// Reading the builder's keyword arguments into the embedding invokers'
// constructor arguments.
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

namespace morv_inference::em_invoker::internal {

// The text under `name`; none when absent or null. TypeError for another kind.
std::optional<std::string> text_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                      std::string_view class_name);
// The mapping under `name`; none when absent or null. TypeError otherwise.
std::optional<morv_core::Json> mapping_kwarg(const morv_core::Kwargs& kwargs, std::string_view name,
                                             std::string_view class_name);
// The secret under `name` as a plain text for a constructor argument.
std::optional<morv_core::SecretString> secret_text_kwarg(const morv_core::Kwargs& kwargs,
                                                         std::string_view name);
// TypeError "<class>.__init__() missing 1 required positional argument: '<name>'".
[[noreturn]] void throw_missing_argument(std::string_view class_name, std::string_view name);

// "model_kwargs" as JSON: a mapping, or keyword arguments whose "http_client"
// entry (the caller's HTTP client) is handed out apart.
struct ModelKwargs {
  morv_core::Json json = morv_core::Json::object();
  std::shared_ptr<platform::http::HttpClient> http_client;
};
ModelKwargs model_kwargs_kwarg(const morv_core::Kwargs& kwargs, std::string_view class_name);

}  // namespace morv_inference::em_invoker::internal
