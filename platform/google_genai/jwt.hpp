// RS256 JSON Web Tokens: the JWT-bearer assertion a service account trades
// for an access token.
//
//   std::string assertion = platform::google_genai::service_account_assertion(
//       credentials, {.scope = std::string(kCloudPlatformScope), .issued_at = now});
//
// The assertion is compact JWS: base64url (no padding) of the header
// {"alg":"RS256","kid":<private_key_id>,"typ":"JWT"} ("kid" left out when
// the key id is empty), of the claims {"aud":
// token_uri, "exp": iat + 3600, "iat", "iss": client_email, "scope"[, "sub"]},
// each printed without blanks in that member order, and of the RSASSA-PKCS1-
// v1_5 SHA-256 signature over "<header>.<claims>".
//
// Throws: `morv_core::ValueError` when the private key cannot be read as an
// RSA key (the message never shows the key).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/secret_string.hpp"
#include "platform/google_genai/credentials.hpp"

namespace platform::google_genai {

inline constexpr std::string_view kCloudPlatformScope =
    "https://www.googleapis.com/auth/cloud-platform";
inline constexpr std::int64_t kAssertionLifetimeSeconds = 3600;

struct AssertionClaims {
  std::string scope = std::string(kCloudPlatformScope);
  // Seconds since the Unix epoch.
  std::int64_t issued_at = 0;
  // The user a domain-wide delegated account acts for.
  std::optional<std::string> subject;
};

// Base64url without padding (RFC 7515 section 2).
std::string base64url_encode(std::string_view bytes);

// The RS256 signature (raw bytes) of `signing_input` with a PEM private key.
std::string rs256_sign(std::string_view signing_input,
                       const morv_core::SecretString& private_key_pem);

std::string service_account_assertion(const ServiceAccountCredentials& credentials,
                                      const AssertionClaims& claims);

}  // namespace platform::google_genai
