/*
 * Maps JWE algorithm names to key lengths in bytes, in one table for content encryption and one
 * for key wrapping. Each map is built when its function first runs.
 */
#include "morv_inference/lm_invoker/wire/datasaur.hpp"

namespace morv_inference::lm_invoker::wire::datasaur {

namespace {

// The key sizes RFC 7518 fixes for these algorithms.
const KeySizes& encryption_key_sizes() {
  // The CBC names need a double key, half for the MAC and half for AES: A128CBC-HS256 takes 16 +
  // 16 = 32 bytes.
  static const KeySizes table = {
      {"A128GCM", 16},       {"A192GCM", 24},       {"A256GCM", 32},
      {"A128CBC-HS256", 32}, {"A192CBC-HS384", 48}, {"A256CBC-HS512", 64},
  };
  return table;
}

const KeySizes& key_wrap_key_sizes() {
  static const KeySizes table = {
      {"A128KW", 16},    {"A192KW", 24},    {"A256KW", 32},
      {"A128GCMKW", 16}, {"A192GCMKW", 24}, {"A256GCMKW", 32},
  };
  return table;
}

}  // namespace

constinit const morv_core::StaticTable<KeySizes> JWE_ENCRYPTION_KEY_SIZES{&encryption_key_sizes};
constinit const morv_core::StaticTable<KeySizes> JWE_KEY_WRAP_KEY_SIZES{&key_wrap_key_sizes};

}  // namespace morv_inference::lm_invoker::wire::datasaur
