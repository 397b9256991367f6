/*
 * Builds a signed token from an RSA private key, and the fingerprint that names the key's public
 * half. Both public functions parse the PEM text anew through read_private_key, which throws
 * rather than return an empty key, so the helpers after it can rely on a usable RSA key. The
 * token's issuer claim contains the fingerprint, and the signature covers the encoded header and
 * claims exactly as they are sent. The OpenSSL objects sit in unique_ptrs with their own deleters,
 * so a throw at any step still frees them.
 */
#include "platform/snowflake/keypair_jwt.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>

#include "morv_core/ascii.hpp"
#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"

namespace platform::snowflake {

namespace {

struct SnowflakeBioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct SnowflakeKeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct SnowflakeDigestFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// Hands OpenSSL the caller's passphrase; with none, refuses rather than
// prompting on a terminal.
int passphrase_callback(char* buffer, int size, int, void* user) {
  const auto* passphrase = static_cast<const morv_core::SecretString*>(user);
  if (passphrase == nullptr) {
    return 0;
  }
  const std::string& text = passphrase->reveal();
  // A passphrase longer than OpenSSL's buffer is not cut short, since a truncated one would only
  // be a wrong one.
  if (static_cast<int>(text.size()) > size) {
    return 0;
  }
  // The copy has no terminating NUL; OpenSSL goes by the returned length.
  text.copy(buffer, text.size());
  return static_cast<int>(text.size());
}

std::unique_ptr<EVP_PKEY, SnowflakeKeyFree> read_private_key(
    const morv_core::SecretString& pem, const std::optional<morv_core::SecretString>& passphrase) {
  const std::string& text = pem.reveal();
  // The BIO reads the PEM text where it lies and does not copy it, so pem must outlive it.
  std::unique_ptr<BIO, SnowflakeBioFree> bio(
      BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  std::unique_ptr<EVP_PKEY, SnowflakeKeyFree> key;
  if (bio) {
    // The const_cast only fits OpenSSL's void* parameter; the callback casts back to const and
    // just reads.
    key.reset(PEM_read_bio_PrivateKey(
        bio.get(), nullptr, passphrase_callback,
        passphrase ? const_cast<morv_core::SecretString*>(&*passphrase) : nullptr));
  }
  // A key of another type, such as an elliptic curve one, parses well but cannot sign RS256, so it
  // gets the same error as unreadable text.
  if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
    throw morv_core::ValueError("Could not read the Snowflake private key.");
  }
  return key;
}

std::string fingerprint_of(EVP_PKEY* key) {
  // With a null pointer i2d_PUBKEY allocates the buffer itself, which is why it is released with
  // OPENSSL_free below.
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  if (length <= 0) {
    throw morv_core::ValueError("Could not read the Snowflake private key.");
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(der, static_cast<std::size_t>(length), digest);
  OPENSSL_free(der);
  // The 32 raw digest bytes are encoded, not their hexadecimal form.
  return "SHA256:" + morv_core::base64_encode(std::string_view(
                         reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH));
}

std::string sign(std::string_view input, EVP_PKEY* key) {
  std::unique_ptr<EVP_MD_CTX, SnowflakeDigestFree> context(EVP_MD_CTX_new());
  std::size_t length = 0;
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  // The first EVP_DigestSign has no output buffer and only reports the room a signature may need,
  // 256 bytes for a 2048-bit key. The second one writes it and sets length to the bytes used.
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length, bytes, input.size()) != 1) {
    throw morv_core::RuntimeError("RS256 signing failed.");
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     bytes, input.size()) != 1) {
    throw morv_core::RuntimeError("RS256 signing failed.");
  }
  signature.resize(length);
  return signature;
}

std::string account_name(std::string_view account) {
  // With no dot, find gives npos and substr keeps the whole identifier.
  return morv_core::ascii_upper(account.substr(0, account.find('.')));
}

}  // namespace

std::string public_key_fingerprint(const morv_core::SecretString& private_key_pem,
                                   const std::optional<morv_core::SecretString>& passphrase) {
  auto key = read_private_key(private_key_pem, passphrase);
  return fingerprint_of(key.get());
}

std::string keypair_jwt(std::string_view account, std::string_view user,
                        const morv_core::SecretString& private_key_pem,
                        std::chrono::system_clock::time_point now,
                        const std::optional<morv_core::SecretString>& passphrase) {
  auto key = read_private_key(private_key_pem, passphrase);
  const std::string subject = account_name(account) + "." + morv_core::ascii_upper(user);
  // Both times are whole seconds since the epoch: issued at 1700000000, the token expires at
  // 1700003540.
  const std::int64_t issued =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  morv_core::Json header = morv_core::Json::object();
  header["alg"] = "RS256";
  header["typ"] = "JWT";
  morv_core::Json claims = morv_core::Json::object();
  claims["iss"] = subject + "." + fingerprint_of(key.get());
  claims["sub"] = subject;
  claims["iat"] = issued;
  claims["exp"] = issued + kKeyPairJwtLifetimeSeconds;
  // This string is built once and used for both signing and sending, because serialising the
  // claims a second time would risk text that the signature does not match.
  const std::string input =
      morv_core::base64url_encode(header.dump()) + "." + morv_core::base64url_encode(claims.dump());
  return input + "." + morv_core::base64url_encode(sign(input, key.get()));
}

}  // namespace platform::snowflake
