/*
 * Keeps three credential parts as secret strings rather than plain ones.
 */
#pragma once

inline morv_core::SecretString id, secret, refresh_token;
