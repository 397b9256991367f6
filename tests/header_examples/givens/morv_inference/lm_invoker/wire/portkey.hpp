/*
 * Places JSON configuration beside a default-constructed set of HTTP headers.
 */
#pragma once

#include "platform/http/headers.hpp"

inline Json config;
inline platform::http::Headers headers;
