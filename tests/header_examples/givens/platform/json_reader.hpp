/*
 * Declares a read-only HTTP response for the JSON reader examples.
 */
#pragma once

#include "platform/http/response.hpp"

extern const platform::http::HttpResponse response;
