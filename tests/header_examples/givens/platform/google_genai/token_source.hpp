/*
 * Declares service account credentials and supplies an HTTP request for the token examples.
 */
#pragma once

#include "platform/http/http_client.hpp"
#include "platform/http/request.hpp"

extern platform::google_genai::ServiceAccountCredentials credentials;
inline platform::http::HttpRequest request;
