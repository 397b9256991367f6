/*
 * Offers a URL and body to set, beside a request declared read-only.
 */
#pragma once

#include "platform/http/sse.hpp"

inline std::string url;
inline Json body;
extern const HttpRequest request;
