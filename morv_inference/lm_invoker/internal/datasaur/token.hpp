// The per-attempt JWE token of Datasaur's AgentKit API.
//
//   SymmetricJwk key = build_jwe_key(config);          // "oct", "k" = base64url key bytes
//   std::string token = create_jwe_token(config, now_seconds);
//
// The key is the secret's UTF-8 bytes cut to, or padded with zero bytes up to,
// the configuration's key length (the cut may fall inside a character). The
// claims are the configuration's own, then "iat", "iss" and "exp" (a caller
// claim of one of those names keeps its place and takes the computed value);
// claims and header are written as Python's json.dumps writes them.
//
// Throws the errors of platform::jose (an "enc" it does not know) and
// `morv_core::TypeError` for a claim that cannot be written as JSON; the
// invoker turns every one into its `ProviderAuthError`.
#pragma once

#include <cstdint>
#include <string>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/lm_invoker/datasaur_jwe_config.hpp"
#include "platform/jose/jwe.hpp"

namespace morv_inference::lm_invoker::internal::datasaur {

// A symmetric JSON Web Key whose "k" never prints.
struct SymmetricJwk {
  std::string kty = "oct";
  morv_core::SecretString k;
};

SymmetricJwk build_jwe_key(const DatasaurJWEConfig& config);

// The claims of a token issued at `issued_at` (seconds since the epoch).
morv_core::Json token_claims(const DatasaurJWEConfig& config, std::int64_t issued_at);

std::string create_jwe_token(
    const DatasaurJWEConfig& config, std::int64_t issued_at,
    const platform::jose::RandomSource& random = platform::jose::system_random);

}  // namespace morv_inference::lm_invoker::internal::datasaur
