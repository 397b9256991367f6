/*
 * Builds the signed token that a service account presents at its token endpoint. The header and
 * claims are printed as compact JSON, encoded and joined with a dot; that text is signed with the
 * account's RSA key, and the encoded signature is appended as the third section. OpenSSL objects
 * are held in smart pointers, so they are released on the throwing paths too.
 */
#include "platform/google_genai/jwt.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"

namespace platform::google_genai {

namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// No passphrase callback may prompt on a terminal for an encrypted key.
int refuse_passphrase(char*, int, int, void*) {
  return 0;
}

std::unique_ptr<EVP_PKEY, KeyFree> read_rsa_key(const morv_core::SecretString& pem) {
  const std::string& text = pem.reveal();
  // The BIO reads straight from the key text without copying it, so the text must outlive the BIO;
  // `pem` does, as it belongs to the caller.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  std::unique_ptr<EVP_PKEY, KeyFree> key;
  if (bio)
    key.reset(PEM_read_bio_PrivateKey(bio.get(), nullptr, refuse_passphrase, nullptr));
  // Text that is no key and a readable key of another kind, such as an elliptic curve key, end in
  // the same error.
  if (!key || EVP_PKEY_base_id(key.get()) != EVP_PKEY_RSA) {
    throw morv_core::ValueError("Could not deserialize the service account private key.");
  }
  return key;
}

// Printing throws on text that is not valid UTF-8, so such a claim stops the assertion before
// anything is signed.
std::string compact_json(const morv_core::Json& value) {
  return value.dump();
}

}  // namespace

std::string base64url_encode(std::string_view bytes) {
  return morv_core::base64url_encode(bytes);
}

std::string rs256_sign(std::string_view signing_input,
                       const morv_core::SecretString& private_key_pem) {
  auto key = read_rsa_key(private_key_pem);
  std::unique_ptr<EVP_MD_CTX, DigestContextFree> context(EVP_MD_CTX_new());
  std::size_t length = 0;
  // With no output buffer, EVP_DigestSign only reports how many bytes the signature may need.
  if (!context ||
      EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &length,
                     reinterpret_cast<const unsigned char*>(signing_input.data()),
                     signing_input.size()) != 1) {
    throw morv_core::RuntimeError("RS256 signing failed.");
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(signing_input.data()),
                     signing_input.size()) != 1) {
    throw morv_core::RuntimeError("RS256 signing failed.");
  }
  // The first call gave an upper bound and the second the size written; spare bytes left in would
  // be encoded as part of the signature.
  signature.resize(length);
  return signature;
}

std::string service_account_assertion(const ServiceAccountCredentials& credentials,
                                      const AssertionClaims& claims) {
  // Member order is part of the signed bytes; ordered_json keeps it.
  morv_core::Json header = morv_core::Json::object();
  header["alg"] = "RS256";
  // An account known only by its email and key (a sheet reader's) has no
  // key id; Google then tries the account's keys in turn.
  if (!credentials.private_key_id.empty())
    header["kid"] = credentials.private_key_id;
  header["typ"] = "JWT";
  morv_core::Json payload = morv_core::Json::object();
  payload["aud"] = credentials.token_uri;
  // An assertion issued at 1000 expires at 4600.
  payload["exp"] = claims.issued_at + kAssertionLifetimeSeconds;
  payload["iat"] = claims.issued_at;
  payload["iss"] = credentials.client_email;
  payload["scope"] = claims.scope;
  if (claims.subject)
    payload["sub"] = *claims.subject;
  // The same string is signed and sent, because a single differing byte would make the signature
  // fail.
  std::string signing_input =
      base64url_encode(compact_json(header)) + "." + base64url_encode(compact_json(payload));
  std::string signature = rs256_sign(signing_input, credentials.private_key);
  return signing_input + "." + base64url_encode(signature);
}

}  // namespace platform::google_genai
