/*
 * Declares the target URL and holds a TLS context that is null until assigned.
 */
#pragma once

extern const platform::http::Url url;
inline std::shared_ptr<TlsContext> context;
