// Raw provider errors for the translation tests.
#pragma once

#include <exception>
#include <optional>
#include <string>

#include "morv_core/json.hpp"
#include "morv_inference/exceptions/raw_error.hpp"
#include "platform/raw_provider_error.hpp"

namespace morv_test {

struct RawSpec {
  std::string class_path = "builtins.Exception";
  std::string message = {};
  std::optional<int> status_code = {};
  std::optional<std::string> code = {};
  std::optional<morv_core::Json> body = {};
  morv_core::Json attributes = morv_core::Json::object();
  std::optional<std::string> grpc_status = {};
};

inline platform::RawProviderError provider_error(const RawSpec& spec) {
  platform::RawProviderErrorInfo info;
  info.class_path = spec.class_path;
  info.message = spec.message;
  info.status_code = spec.status_code;
  info.code = spec.code;
  info.body = spec.body;
  info.attributes = spec.attributes;
  info.grpc_status = spec.grpc_status;
  return platform::RawProviderError(std::move(info));
}

// The error as if caught after being thrown.
inline morv_inference::exceptions::RawError raised(const RawSpec& spec) {
  return morv_inference::exceptions::RawError(std::make_exception_ptr(provider_error(spec)));
}

}  // namespace morv_test
