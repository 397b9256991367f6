// The key-pair JSON Web Token with which Snowflake's SQL API authenticates a
// user who registered an RSA public key.
//
//   std::string token = platform::snowflake::keypair_jwt(
//       "xy12345", "ALICE", morv_core::SecretString(pem), std::chrono::system_clock::now());
//
// Compact JWS, RS256: header {"alg":"RS256","typ":"JWT"}, claims {"iss":
// "<ACCOUNT>.<USER>.SHA256:<fingerprint>", "sub": "<ACCOUNT>.<USER>", "iat",
// "exp": iat + 3540}. The account is the account identifier up to its first
// ".", upper-cased, as is the user; the fingerprint is the base64 SHA-256 of
// the public key's DER SubjectPublicKeyInfo.
//
// Throws: `morv_core::ValueError` "Could not read the Snowflake private key."
// for a key that is not an RSA private key in PEM (an encrypted one needs its
// passphrase); the message never shows the key.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/secret_string.hpp"

namespace platform::snowflake {

inline constexpr std::int64_t kKeyPairJwtLifetimeSeconds = 3540;

// "SHA256:<base64>" of the key's public half.
std::string public_key_fingerprint(const morv_core::SecretString& private_key_pem,
                                   const std::optional<morv_core::SecretString>& passphrase = {});

std::string keypair_jwt(std::string_view account, std::string_view user,
                        const morv_core::SecretString& private_key_pem,
                        std::chrono::system_clock::time_point now,
                        const std::optional<morv_core::SecretString>& passphrase = {});

}  // namespace platform::snowflake
