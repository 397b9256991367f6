/*
 * Builds a checked record of JWE settings and works out its symmetric key length. Both ways in end
 * at `create`, which settles the claims, tests the lifetime and looks up the key length;
 * `from_json` first checks each entry's name and kind and that a secret is present. A record is
 * returned only after all of these pass, so its accessors need no checks of their own.
 */
#include "morv_inference/lm_invoker/datasaur_jwe_config.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/lm_invoker/wire/datasaur.hpp"

namespace morv_inference::lm_invoker {

namespace {

using morv_core::Json;

constexpr std::string_view kRecord = "DatasaurJWEConfig";

[[noreturn]] void invalid(const std::string& reason) {
  throw morv_core::ValueError("1 validation error for " + std::string(kRecord) + "\n" + reason);
}

std::string text_field(const Json& value, std::string_view name) {
  if (!value.is_string()) {
    invalid(std::string(name) + "\n  Input should be a valid string");
  }
  return value.get<std::string>();
}

}  // namespace

DatasaurJWEConfig::DatasaurJWEConfig(Fields fields) : fields_(std::move(fields)) {}

DatasaurJWEConfig DatasaurJWEConfig::create(Fields fields) {
  // Null claims mean none, so they become an empty mapping before the kind check.
  if (fields.claims.is_null()) {
    fields.claims = Json::object();
  }
  if (!fields.claims.is_object()) {
    invalid("claims\n  Input should be a valid dictionary");
  }
  if (fields.expires_in_seconds <= 0) {
    invalid("expires_in_seconds\n  Input should be greater than 0");
  }
  DatasaurJWEConfig config(std::move(fields));
  // Must run before the record is returned: `key_len_` is 0 until then, and this lookup is also
  // what rejects unknown algorithms.
  config.infer_key_size();
  return config;
}

DatasaurJWEConfig DatasaurJWEConfig::from_json(const Json& fields) {
  if (!fields.is_object()) {
    invalid("Input should be a valid dictionary");
  }
  Fields read;
  // Tracks whether the entry was present, not what it holds.
  bool has_secret = false;
  for (const auto& [name, value] : fields.items()) {
    if (name == "secret") {
      read.secret = morv_core::SecretString(text_field(value, name));
      has_secret = true;
    } else if (name == "claims") {
      read.claims = value;
    } else if (name == "issuer") {
      read.issuer = text_field(value, name);
    } else if (name == "expires_in_seconds") {
      // A float such as 3600.0 is refused here, not truncated.
      if (!value.is_number_integer()) {
        invalid("expires_in_seconds\n  Input should be a valid integer");
      }
      read.expires_in_seconds = value.get<std::int64_t>();
    } else if (name == "alg") {
      read.alg = text_field(value, name);
    } else if (name == "enc") {
      read.enc = text_field(value, name);
    } else {
      // A misspelt field would otherwise be dropped without a word.
      invalid(name + "\n  Extra inputs are not permitted");
    }
  }
  if (!has_secret) {
    invalid("secret\n  Field required");
  }
  return create(std::move(read));
}

DatasaurJWEConfig& DatasaurJWEConfig::infer_key_size() {
  // With "dir" the shared key encrypts the content itself, so "enc" sets its length:
  // "A128CBC-HS256" gives 32 bytes. With "A256KW" the key only wraps another one, so "alg" is
  // looked up in the other table and "enc" plays no part.
  const auto& table = fields_.alg == "dir" ? *wire::datasaur::JWE_ENCRYPTION_KEY_SIZES
                                           : *wire::datasaur::JWE_KEY_WRAP_KEY_SIZES;
  const std::string& name = fields_.alg == "dir" ? fields_.enc : fields_.alg;
  auto found = table.find(name);
  if (found == table.end()) {
    throw morv_core::ValueError(
        "Unsupported JWE configuration: alg=" + morv_core::py_repr_str(fields_.alg) +
        ", enc=" + morv_core::py_repr_str(fields_.enc) + ".");
  }
  key_len_ = found->second;
  return *this;
}

std::string DatasaurJWEConfig::repr() const {
  return std::string(kRecord) + "(secret=SecretStr('" + fields_.secret.masked() +
         "'), claims=" + morv_core::py_repr(fields_.claims) +
         ", issuer=" + morv_core::py_repr_str(fields_.issuer) +
         ", expires_in_seconds=" + std::to_string(fields_.expires_in_seconds) +
         ", alg=" + morv_core::py_repr_str(fields_.alg) +
         ", enc=" + morv_core::py_repr_str(fields_.enc) + ")";
}

}  // namespace morv_inference::lm_invoker
