/*
 * Pulls in the HTTP headers and declares a default request for the examples.
 */
#pragma once

#include "platform/http/http_client.hpp"
#include "platform/http/request.hpp"

inline platform::http::HttpRequest request;
