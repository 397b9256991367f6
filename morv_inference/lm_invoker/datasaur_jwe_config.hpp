// How `DatasaurLMInvoker` makes the JWE token of Datasaur's AgentKit API.
//
//   DatasaurJWEConfig::Fields fields;
//   fields.secret = morv_core::SecretString(shared_secret);
//   fields.claims = Json{{"sub", "user-42"}};
//   fields.enc = "A128CBC-HS256";                // "alg" stays "dir"
//   auto config = DatasaurJWEConfig::create(std::move(fields));
//   config.key_len();                            // 32
//
//   auto from_mapping = DatasaurJWEConfig::from_json({{"secret", "..."}, {"alg", "A256KW"}});
//
// Every token carries the caller's claims plus "iat", "iss" (`issuer`) and
// "exp" (`expires_in_seconds` later). The key length comes from "enc" when
// "alg" is "dir" and from "alg" otherwise; it is fixed when the record is
// built. The secret never shows: `repr()` masks it.
//
// Throws `morv_core::ValueError` for a missing or non-text secret, claims that
// are not a mapping, a lifetime that is not a positive integer, a field of the
// wrong kind or name, and "Unsupported JWE configuration: alg='...',
// enc='...'." for algorithms the key tables do not list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"

namespace morv_inference::lm_invoker {

class DatasaurJWEConfig {
 public:
  struct Fields {
    morv_core::SecretString secret;
    morv_core::Json claims = morv_core::Json::object();
    std::string issuer = "agentkit";
    std::int64_t expires_in_seconds = 3600;
    std::string alg = "dir";
    std::string enc = "A256GCM";
  };

  static DatasaurJWEConfig create(Fields fields);
  // The fields given as a mapping's entries; "secret" is required.
  static DatasaurJWEConfig from_json(const morv_core::Json& fields);

  const morv_core::SecretString& secret() const noexcept { return fields_.secret; }
  const morv_core::Json& claims() const noexcept { return fields_.claims; }
  const std::string& issuer() const noexcept { return fields_.issuer; }
  std::int64_t expires_in_seconds() const noexcept { return fields_.expires_in_seconds; }
  const std::string& alg() const noexcept { return fields_.alg; }
  const std::string& enc() const noexcept { return fields_.enc; }
  // Bytes of the symmetric key for the configured algorithms.
  std::size_t key_len() const noexcept { return key_len_; }

  // "DatasaurJWEConfig(secret=SecretStr('**********'), claims={}, ...)".
  std::string repr() const;

 private:
  explicit DatasaurJWEConfig(Fields fields);
  DatasaurJWEConfig& infer_key_size();

  Fields fields_;
  std::size_t key_len_ = 0;
};

}  // namespace morv_inference::lm_invoker
