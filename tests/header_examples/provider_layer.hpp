// The names the provider layer's examples take as given: what a provider
// client over HTTP has of its own (its options, key and error makers).
#pragma once

#include <string>

#include "platform/http/http_client.hpp"
#include "platform/openai/client.hpp"
#include "platform/raw_provider_error.hpp"

namespace header_example {

namespace http = platform::http;
namespace provider = platform::provider;

// The OpenAI client's options: the examples show how a provider client reads
// and uses its own.
using ClientOptions = platform::openai::ClientOptions;

inline ClientOptions options;
inline std::string base_url;
inline Json body;

platform::RawProviderError status_error(const http::HttpResponse& response);
platform::RawProviderError from_transport_error(const platform::RawProviderError& failure);
platform::RawProviderError connection_error(std::string message);

}  // namespace header_example
