/*
 * Keeps the private key as a secret string and the sheet identifier as plain text.
 */
#pragma once

inline morv_core::SecretString private_key;
inline std::string sheet_id;
