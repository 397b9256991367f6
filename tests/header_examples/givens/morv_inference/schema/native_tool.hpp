/*
 * Supplies a plain token string and shortens the secret string type's name.
 */
#pragma once

using morv_core::SecretString;
inline std::string token;
