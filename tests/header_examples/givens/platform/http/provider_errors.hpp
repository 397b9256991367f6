/*
 * Starts the status at 500, an HTTP server error, beside a declared response and failure.
 */
#pragma once

namespace http = platform::http;
using platform::RawProviderErrorInfo;
inline int status = 500;
extern const HttpResponse response;
extern const platform::RawProviderError failure;
