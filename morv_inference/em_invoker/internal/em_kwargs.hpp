// Reading the builder's keyword arguments into the embedding invokers'
// constructor arguments, and the texts of the text-only providers.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/em_invoker/em_invoker.hpp"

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

// A class's own argument names followed by the base's option names.
std::vector<std::string_view> argument_names(std::initializer_list<std::string_view> own);

// The text a formatted item holds, or null for any other item.
const std::string* text_of(const FormattedContent& item);
// The texts of a text-only provider's items; TypeError "<class> embeds text
// only" for any other item.
std::vector<std::string_view> texts_of(const std::vector<FormattedContent>& content,
                                       std::string_view class_name);

}  // namespace morv_inference::em_invoker::internal
