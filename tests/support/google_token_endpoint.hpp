// A loopback OAuth token endpoint for Google service accounts.
//
//   morv_test::GoogleTokenEndpoint endpoint;                 // own server, 127.0.0.1
//   ... point the token exchange at endpoint.url() ...
//   EXPECT_EQ(endpoint.claims().at(0)["scope"], "https://...");
//
// It checks each JWT-bearer assertion as Google's does: the grant type, the
// form encoding and the RS256 signature against the public half of the test
// account's key (tests/fixtures/google/service_account_jwt.json); a bad one
// gets 400 "invalid_grant". A good one is answered with numbered tokens
// "ya29.token-1", "ya29.token-2", ... Scripted replies (`fail_next`) go out
// before any check.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "tests/support/fake_http_server.hpp"

namespace morv_test {

// The PEM private key of the test service account.
std::string service_account_key_pem();
// The test service account's key file, with `token_uri` replaced.
morv_core::Json service_account_info(const std::string& token_uri);

std::string base64url_decode(std::string text);

// True when the compact JWS `assertion` carries an RS256 signature made by
// the key whose private half is `private_pem`.
bool rs256_signature_verifies(const std::string& assertion, const std::string& private_pem);

class GoogleTokenEndpoint {
 public:
  GoogleTokenEndpoint();

  std::string url() const { return server_.url("/token"); }
  int exchanges() const { return exchanges_.load(); }
  // The decoded claims and headers of the accepted assertions, in order.
  std::vector<morv_core::Json> claims() const;
  std::vector<morv_core::Json> headers() const;
  void fail_next(Reply reply);

 private:
  Reply answer(const RecordedRequest& request);

  FakeHttpServer server_;
  mutable std::mutex mutex_;
  std::vector<Reply> scripted_;
  std::vector<morv_core::Json> claims_;
  std::vector<morv_core::Json> headers_;
  std::atomic<int> exchanges_{0};
};

}  // namespace morv_test
