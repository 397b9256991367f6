/*
 * Supplies plain connection strings and a default-constructed audio frame for a LiveKit room.
 */
#pragma once

using morv_core::SecretString;
inline std::string url, token;
inline AudioFrame frame;
