/*
 * Writes a secret into a connection identity as a hash, so that identities can be compared without
 * holding the secret's text.
 */
#include "morv_inference/client_management/client_identity.hpp"

#include <boost/uuid/detail/sha1.hpp>
#include <cstdio>
#include <string>

namespace morv_inference::client_management {

namespace {

std::string digest_of(const std::string& text) {
  boost::uuids::detail::sha1 hash;
  hash.process_bytes(text.data(), text.size());
  boost::uuids::detail::sha1::digest_type words;
  hash.get_digest(words);
  std::string hex = "sha1:";
  char word[9];
  for (unsigned int value : words) {
    // Zero padding keeps each word at least eight digits wide: 0x1f gives "0000001f". The buffer
    // holds eight digits and the terminator.
    std::snprintf(word, sizeof word, "%08x", value);
    hex += word;
  }
  return hex;
}

}  // namespace

ClientIdentity identity_with_secret(morv_core::Json kwargs, std::string_view name,
                                    const std::optional<morv_core::SecretString>& secret) {
  ClientIdentity identity = kwargs.is_object() ? std::move(kwargs) : ClientIdentity::object();
  // Overwrites whatever `kwargs` held under `name`, so a plain key passed there does not survive,
  // even without a secret.
  identity[std::string(name)] = secret ? ClientIdentity(digest_of(secret->reveal())) : nullptr;
  return identity;
}

}  // namespace morv_inference::client_management
