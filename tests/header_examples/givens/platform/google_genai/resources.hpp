/*
 * Declares a client and a read-only response, and supplies strings and JSON for transfers.
 */
#pragma once

#include "platform/google_genai/client.hpp"
#include "platform/http/response.hpp"

namespace http = platform::http;
extern platform::google_genai::Client client;
extern const http::HttpResponse response;
inline std::string url, bytes;
inline Json start_body;
