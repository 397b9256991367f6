/*
 * Supplies both a bare body string and a whole HTTP response to read from.
 */
#pragma once

#include "platform/http/response.hpp"

inline std::string body;
inline platform::http::HttpResponse response;
