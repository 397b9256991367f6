// JSON Web Encryption (RFC 7516) in compact serialisation with symmetric keys.
//
//   morv_core::SecretString key(std::string(32, '\x07'));       // raw key bytes
//   std::string token = platform::jose::encrypt_compact(
//       R"({"iat": 1700000000})", R"({"alg": "dir", "enc": "A256GCM"})", key);
//   std::string claims = platform::jose::decrypt_compact(token, key);
//
// Key management ("alg"): "dir" (the key is the content-encryption key),
// "A128KW", "A192KW", "A256KW" (AES key wrap, RFC 3394) and "A128GCMKW",
// "A192GCMKW", "A256GCMKW" (AES-GCM key wrap; its "iv" and "tag" join the
// protected header). Content encryption ("enc"): "A128GCM", "A192GCM",
// "A256GCM", "A128CBC-HS256", "A192CBC-HS384", "A256CBC-HS512" (RFC 7518).
//
// The protected header is taken as the caller's JSON text and encoded as it
// stands, so the caller decides member order and separators. Fresh keys and
// IVs come from a `RandomSource`: the operating system's generator by default;
// tests hand in the published values to reproduce a known token. Draw order:
// the content key (key-wrap modes), the key-wrap IV (GCM key wrap), the
// content IV.
//
// Keys arrive as `morv_core::SecretString`; no error message carries key
// material.
//
// Throws `morv_core::ValueError` for an unsupported "alg" or "enc", a header
// that is not a JSON object with both, a key of the wrong length, and from
// decryption for a malformed token or a failed integrity check;
// `morv_core::RuntimeError` when the cryptographic library fails.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/secret_string.hpp"

namespace platform::jose {

// `size` random bytes.
using RandomSource = std::function<std::string(std::size_t size)>;
// Bytes from the system's cryptographic generator.
std::string system_random(std::size_t size);

// The content-encryption key length of `enc` in bytes; nullopt when unknown.
std::optional<std::size_t> content_key_size(std::string_view enc);
// The key-encryption key length of a key-wrap `alg`; nullopt when unknown
// (also for "dir", whose key length is the content key's).
std::optional<std::size_t> wrap_key_size(std::string_view alg);

struct SealedContent {
  std::string ciphertext;
  std::string tag;
};
// The "enc" step alone: authenticated encryption of `plaintext` under `cek`
// with `iv` and additional data `aad`.
SealedContent encrypt_content(std::string_view enc, std::string_view cek, std::string_view iv,
                              std::string_view aad, std::string_view plaintext);
// Its inverse; ValueError when the tag does not match.
std::string decrypt_content(std::string_view enc, std::string_view cek, std::string_view iv,
                            std::string_view aad, std::string_view ciphertext,
                            std::string_view tag);

// AES key wrap with the default initial value (RFC 3394); the KEK is 16, 24
// or 32 bytes, the key a multiple of 8 bytes (at least 16).
std::string aes_key_wrap(std::string_view kek, std::string_view key);
// ValueError when the integrity check fails.
std::string aes_key_unwrap(std::string_view kek, std::string_view wrapped);

// The compact token for `plaintext` under `protected_header` (JSON text with
// "alg" and "enc"), its key management done with `key`.
std::string encrypt_compact(std::string_view plaintext, std::string_view protected_header,
                            const morv_core::SecretString& key,
                            const RandomSource& random = system_random);
// The plaintext of a compact token.
std::string decrypt_compact(std::string_view token, const morv_core::SecretString& key);
// The protected header of a compact token, as its JSON text.
std::string protected_header_of(std::string_view token);

}  // namespace platform::jose
