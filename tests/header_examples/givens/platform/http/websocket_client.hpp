/*
 * Declares a read-only secret key and supplies a URL to connect to.
 */
#pragma once

extern const morv_core::SecretString key;
inline std::string url;
