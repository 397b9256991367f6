/*
 * Plays an OAuth token endpoint for the JWT bearer grant. A client given service_account_info
 * signs with the fixture's key, and answer checks the signature against that same key before
 * issuing a numbered token. The claims themselves are not judged, only recorded for the test to
 * inspect. Replies queued with fail_next come first, in the order they were added.
 */
#include "tests/support/google_token_endpoint.hpp"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <map>

#include "morv_core/base64.hpp"
#include "morv_core/json_depth.hpp"
#include "tests/support/fixtures.hpp"

namespace morv_test {

using morv_core::Json;

// Maps the URL alphabet to the standard one and restores the padding that JWT parts leave out: 342
// characters, the signature of a 2048-bit key, get two '='.
std::string base64url_decode(std::string text) {
  for (char& c : text) {
    if (c == '-')
      c = '+';
    if (c == '_')
      c = '/';
  }
  while (text.size() % 4 != 0)
    text += '=';
  return morv_core::base64_decode(text);
}

morv_core::Json service_account_info(const std::string& token_uri) {
  Json info = morv_core::parse_json(
      read_fixture("google/service_account_jwt.json"))["service_account_json"];
  info["token_uri"] = token_uri;
  return info;
}

std::string service_account_key_pem() {
  return service_account_info("")["private_key"].get<std::string>();
}

bool rs256_signature_verifies(const std::string& assertion, const std::string& private_pem) {
  BIO* bio = BIO_new_mem_buf(private_pem.data(), static_cast<int>(private_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  unsigned char* der = nullptr;
  int der_length = i2d_PUBKEY(key, &der);
  EVP_PKEY_free(key);
  // d2i_PUBKEY advances the pointer it is given, so it gets a copy and `der` still marks the start
  // for OPENSSL_free.
  const unsigned char* cursor = der;
  EVP_PKEY* public_key = d2i_PUBKEY(nullptr, &cursor, der_length);
  OPENSSL_free(der);

  // The signature covers the still encoded header and claims with the dot between them, which is
  // everything before the last dot.
  std::size_t last_dot = assertion.rfind('.');
  std::string signing_input = assertion.substr(0, last_dot);
  std::string signature = base64url_decode(assertion.substr(last_dot + 1));
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  // Both calls are compared with 1 because a failure can also be a negative value, which would
  // count as true.
  bool verified =
      EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, public_key) == 1 &&
      EVP_DigestVerify(
          context, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
          reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size()) == 1;
  EVP_MD_CTX_free(context);
  EVP_PKEY_free(public_key);
  return verified;
}

GoogleTokenEndpoint::GoogleTokenEndpoint() {
  server_.route("POST", "/token",
                [this](const RecordedRequest& request) { return answer(request); });
}

std::vector<Json> GoogleTokenEndpoint::claims() const {
  std::lock_guard guard(mutex_);
  return claims_;
}

std::vector<Json> GoogleTokenEndpoint::headers() const {
  std::lock_guard guard(mutex_);
  return headers_;
}

void GoogleTokenEndpoint::fail_next(Reply reply) {
  std::lock_guard guard(mutex_);
  scripted_.push_back(std::move(reply));
}

Reply GoogleTokenEndpoint::answer(const RecordedRequest& request) {
  {
    // A scripted reply skips every check and records no claims. The block ends the lock before the
    // signature work.
    std::lock_guard guard(mutex_);
    if (!scripted_.empty()) {
      Reply reply = scripted_.front();
      scripted_.erase(scripted_.begin());
      return reply;
    }
  }
  // The form body decodes as a query does.
  RecordedRequest as_query;
  as_query.query = request.body;
  std::map<std::string, std::string> form;
  for (auto& [name, value] : as_query.query_params())
    form[name] = value;
  // A missing field reads as empty and ends in the 400 below. The reference stays valid when the
  // next lookup inserts, as std::map never moves its elements.
  const std::string& assertion = form["assertion"];
  if (form["grant_type"] != "urn:ietf:params:oauth:grant-type:jwt-bearer" ||
      request.header("Content-Type") != "application/x-www-form-urlencoded" ||
      !rs256_signature_verifies(assertion, service_account_key_pem())) {
    return Reply::json(
        {{"error", "invalid_grant"}, {"error_description", "Invalid JWT Signature."}}, 400);
  }
  // In "aa.bbb.c" the dots are at 2 and 6, so the claims are the 3 characters from position 3.
  std::size_t first = assertion.find('.');
  std::size_t second = assertion.find('.', first + 1);
  Json header = Json::parse(base64url_decode(assertion.substr(0, first)));
  Json claims = Json::parse(base64url_decode(assertion.substr(first + 1, second - first - 1)));
  // Each accepted exchange gets a new number, so a test can tell a reused token from a fresh one.
  int number = ++exchanges_;
  {
    std::lock_guard guard(mutex_);
    claims_.push_back(claims);
    headers_.push_back(header);
  }
  return Reply::json({{"access_token", "ya29.token-" + std::to_string(number)},
                      {"expires_in", 3599},
                      {"token_type", "Bearer"}});
}

}  // namespace morv_test
