/*
 * Supplies default-constructed client arguments and key, so no credential is written here.
 */
#pragma once

inline morv_core::Json client_kwargs;
inline morv_core::SecretString api_key;
