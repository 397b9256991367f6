#include "morv_inference/lm_invoker/internal/chat_gateway/arguments.hpp"

#include <algorithm>
#include <string_view>

#include "morv_core/errors.hpp"

namespace morv_inference::lm_invoker::internal::chat_gateway {

namespace {

constexpr std::string_view kExtraBody = "extra_body";

bool is_request_option(std::string_view name) {
  return name == "extra_headers" || name == "extra_query" || name == "timeout";
}

}  // namespace

platform::openai::ChatArguments gateway_arguments(platform::openai::ChatArguments fixed,
                                                  const morv_core::Json& config) {
  if (!config.is_object()) {
    return fixed;
  }
  morv_core::Json extra_body = morv_core::Json::object();
  if (auto given = config.find(std::string(kExtraBody));
      given != config.end() && given->is_object()) {
    extra_body = *given;
  }
  platform::openai::ChatArguments options;
  for (const auto& [name, value] : config.items()) {
    const bool repeated = std::any_of(fixed.begin(), fixed.end(),
                                      [&](const auto& argument) { return argument.first == name; });
    if (repeated) {
      throw morv_core::TypeError("got multiple values for keyword argument '" + name + "'");
    }
    if (is_request_option(name) || (name == kExtraBody && !value.is_object())) {
      options.emplace_back(name, value);
    } else if (name != kExtraBody) {
      extra_body[name] = value;
    }
  }
  for (auto& option : options) {
    fixed.push_back(std::move(option));
  }
  if (!extra_body.empty()) {
    fixed.emplace_back(std::string(kExtraBody), std::move(extra_body));
  }
  return fixed;
}

}  // namespace morv_inference::lm_invoker::internal::chat_gateway
