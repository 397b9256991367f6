/*
 * Supplies an HTTP client, with the request and provider errors declared read-only.
 */
#pragma once

#include "tests/header_examples/provider_layer.hpp"

inline http::HttpClient client;
extern const http::HttpRequest request;
extern const provider::ProviderErrors kErrors;
