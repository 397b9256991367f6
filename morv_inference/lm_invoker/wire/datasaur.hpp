// The words of Datasaur's deployment and AgentKit APIs, and the key lengths
// of the JWE algorithms its tokens may use.
//
//   part[Key::TYPE] = InputType::URL;                       // {"type": "url", ...}
//   JWE_ENCRYPTION_KEY_SIZES->at("A256GCM");                // 32 bytes
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "morv_core/static_table.hpp"

namespace morv_inference::lm_invoker::wire::datasaur {

struct Key {
  static constexpr std::string_view ALG = "alg";
  static constexpr std::string_view API_KEY = "api_key";
  static constexpr std::string_view BASE_URL = "base_url";
  static constexpr std::string_view CONTEXTS = "contexts";
  static constexpr std::string_view ENC = "enc";
  static constexpr std::string_view EXP = "exp";
  static constexpr std::string_view IAT = "iat";
  static constexpr std::string_view ISS = "iss";
  static constexpr std::string_view MAX_RETRIES = "max_retries";
  static constexpr std::string_view NAME = "name";
  static constexpr std::string_view TIMEOUT = "timeout";
  static constexpr std::string_view TYPE = "type";
  static constexpr std::string_view URL = "url";
  static constexpr std::string_view USAGE = "usage";
};

struct InputType {
  static constexpr std::string_view URL = "url";
};

using KeySizes = std::map<std::string, std::size_t, std::less<>>;

// Content-encryption algorithm to key bytes, read when "alg" is "dir".
extern const morv_core::StaticTable<KeySizes> JWE_ENCRYPTION_KEY_SIZES;
// Key-wrap algorithm to key-encryption key bytes, read for every other "alg".
extern const morv_core::StaticTable<KeySizes> JWE_KEY_WRAP_KEY_SIZES;

}  // namespace morv_inference::lm_invoker::wire::datasaur
