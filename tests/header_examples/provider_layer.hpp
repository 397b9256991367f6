// The names the provider layer's examples take as given: what a provider
// client over HTTP has of its own (its options, key and error makers).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "morv_core/secret_string.hpp"
#include "platform/http/http_client.hpp"
#include "platform/raw_provider_error.hpp"

namespace header_example {

namespace http = platform::http;
namespace provider = platform::provider;

struct ClientOptions {
  std::optional<morv_core::SecretString> api_key;
  std::optional<std::string> base_url;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<int> max_retries;
  http::Headers default_headers;
  std::shared_ptr<http::HttpClient> http_client;
};

inline ClientOptions options;
inline std::string base_url;
inline Json body;

platform::RawProviderError status_error(const http::HttpResponse& response);
platform::RawProviderError from_transport_error(const platform::RawProviderError& failure);
platform::RawProviderError connection_error(std::string message);

}  // namespace header_example
