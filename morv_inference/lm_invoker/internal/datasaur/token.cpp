/*
 * Derives a symmetric key from the configured secret and uses it to encrypt a set of time-stamped
 * claims into a compact token. `build_jwe_key` and `create_jwe_token` both take their bytes from
 * one helper, so the exported key matches the one used for encryption.
 */
#include "morv_inference/lm_invoker/internal/datasaur/token.hpp"

#include <utility>

#include "morv_core/base64.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/lm_invoker/wire/datasaur.hpp"

namespace morv_inference::lm_invoker::internal::datasaur {

using morv_core::Json;
using Key = wire::datasaur::Key;

namespace {

morv_core::SecretString jwe_key_bytes(const DatasaurJWEConfig& config) {
  std::string bytes = config.secret().reveal().substr(0, config.key_len());
  // With a key length of 32, a 20-byte secret gains 12 zero bytes here.
  bytes.resize(config.key_len(), '\0');
  return morv_core::SecretString(std::move(bytes));
}

}  // namespace

SymmetricJwk build_jwe_key(const DatasaurJWEConfig& config) {
  SymmetricJwk key;
  key.k = morv_core::SecretString(morv_core::base64url_encode(jwe_key_bytes(config).reveal()));
  return key;
}

Json token_claims(const DatasaurJWEConfig& config, std::int64_t issued_at) {
  // Claims that are not an object are replaced by an empty one; otherwise a copy is edited, so the
  // configuration stays unchanged.
  Json claims = config.claims().is_object() ? config.claims() : Json::object();
  claims[Key::IAT] = issued_at;
  claims[Key::ISS] = config.issuer();
  // Issued at 1000 with a lifetime of 600 seconds, the token expires at 1600.
  claims[Key::EXP] = issued_at + config.expires_in_seconds();
  return claims;
}

std::string create_jwe_token(const DatasaurJWEConfig& config, std::int64_t issued_at,
                             const platform::jose::RandomSource& random) {
  const Json header = {{Key::ALG, config.alg()}, {Key::ENC, config.enc()}};
  const std::string plaintext = morv_core::json_dumps(token_claims(config, issued_at));
  return platform::jose::encrypt_compact(plaintext, morv_core::json_dumps(header),
                                         jwe_key_bytes(config), random);
}

}  // namespace morv_inference::lm_invoker::internal::datasaur
