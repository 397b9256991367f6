/*
 * Drives the OAuth token refresh against a loopback HTTP server, with a clock that moves only when
 * a test adds to it. A fixture test sets replies for /token, then runs get_access_token to its end
 * and checks the token, the error or the number of requests. Replies given as a list are used up
 * one per request, so the order of calls in a test decides which reply each call sees. The last
 * test needs no server, since it only parses and prints.
 */
#include "morv_inference/schema/credentials.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <sstream>

#include "morv_core/errors.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_core::SecretString;
using morv_inference::schema::OAuthCredentials;
using morv_test::FakeHttpServer;
using morv_test::Reply;

// Credentials that refresh against the loopback server and read a clock the
// test moves by hand.
class LoopbackCredentials : public OAuthCredentials {
 public:
  // The clock is kept by reference, so a change in the test is seen by the next now() call; the
  // double must outlive this object. The secret contains "&" to exercise form encoding.
  LoopbackCredentials(std::string url, const double& clock)
      : OAuthCredentials(SecretString("client-1"), SecretString("s3cret&x"),
                         SecretString("refresh-1")),
        url_(std::move(url)),
        clock_(clock) {}

 protected:
  double now() const override { return clock_; }
  std::string token_url() const override { return url_; }
  std::chrono::milliseconds token_request_timeout() const override { return timeout; }

 public:
  // Public so that a test can shorten it after construction; the override above reads it at each
  // call.
  std::chrono::milliseconds timeout = morv_inference::schema::TOKEN_REQUEST_TIMEOUT;

 private:
  std::string url_;
  const double& clock_;
};

class OAuthCredentialsTest : public ::testing::Test {
 protected:
  std::string token() { return morv_test::run(credentials.get_access_token()).reveal(); }
  // The message of the ValueError that the refresh throws; the token itself is discarded.
  std::string error_of_token() {
    return morv_test::value_error_of([&] { token(); });
  }

  FakeHttpServer server;
  double clock = 1'000'000.0;
  // Must stay below server and clock: members are initialized in declaration order, and this one
  // asks the server for its URL and binds to the clock.
  LoopbackCredentials credentials{server.url("/token"), clock};
};

TEST_F(OAuthCredentialsTest, FirstCallSendsTheRefreshGrant) {
  server.route("POST", "/token", Reply::json({{"access_token", "tok-1"}, {"expires_in", 3600}}));
  EXPECT_EQ(token(), "tok-1");
  ASSERT_EQ(server.request_count(), 1u);
  const auto request = server.last_request();
  EXPECT_EQ(request.header("Content-Type"), "application/x-www-form-urlencoded");
  // The "&" in the secret is sent as %26; unescaped, it would end the field and start another.
  EXPECT_EQ(request.body,
            "client_id=client-1&client_secret=s3cret%26x&refresh_token=refresh-1&grant_type="
            "refresh_token");
  // The client's identity travels in the body alone, not in a header.
  EXPECT_FALSE(request.header("Authorization").has_value());
}

TEST_F(OAuthCredentialsTest, RefreshesOnlyWithinTheLastFiveMinutes) {
  // The second lifetime has a fraction, so expires_in need not be an integer.
  server.route(
      "POST", "/token",
      std::vector<Reply>{Reply::json({{"access_token", "tok-1"}, {"expires_in", 3600}}),
                         Reply::json({{"access_token", "tok-2"}, {"expires_in", 3600.5}})});
  EXPECT_EQ(token(), "tok-1");
  clock += 3300;  // exactly 300 s left: still good
  EXPECT_EQ(token(), "tok-1");
  EXPECT_EQ(server.request_count(), 1u);
  // Now 299.5 seconds are left, under the limit of 300, so the token is replaced although it has
  // not expired.
  clock += 0.5;
  EXPECT_EQ(token(), "tok-2");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(OAuthCredentialsTest, ShortLivedTokensRefreshEveryTime) {
  // The same token text is returned each time, so only the request count can tell a refresh from a
  // reuse.
  server.route("POST", "/token",
               std::vector<Reply>{Reply::json({{"access_token", "tok"}, {"expires_in", 300}}),
                                  Reply::json({{"access_token", "tok"}, {"expires_in", 300}}),
                                  Reply::json({{"access_token", "tok"}, {"expires_in", 120}})});
  token();
  clock += 0.001;  // any time at all makes a 300-second token expiring
  token();
  clock += 0.001;
  token();
  EXPECT_EQ(server.request_count(), 3u);
  // The list holds three replies, so this fourth request relies on the server answering past its
  // end.
  token();  // 120 seconds: expiring at once
  EXPECT_EQ(server.request_count(), 4u);
}

TEST_F(OAuthCredentialsTest, AccessTokenIsHeldAsASecret) {
  server.route("POST", "/token", Reply::json({{"access_token", "tok-9"}, {"expires_in", 3600}}));
  // Calls the coroutine directly because the token() helper would already have revealed the value.
  const morv_core::SecretString token = morv_test::run(credentials.get_access_token());
  std::ostringstream printed;
  printed << token;
  EXPECT_EQ(printed.str(), morv_core::SecretString::kMask);
  EXPECT_EQ(token.reveal(), "tok-9");
  // By now the token is cached in the credentials, and their printed form must not show it.
  EXPECT_EQ(credentials.repr().find("tok-9"), std::string::npos);
}

TEST_F(OAuthCredentialsTest, ConcurrentCallersShareOneRefresh) {
  server.route("POST", "/token", Reply::json({{"access_token", "shared"}, {"expires_in", 3600}}));
  // One thread runs all ten coroutines, and none starts before run(), so the vector needs no lock.
  boost::asio::io_context context;
  std::vector<std::string> tokens;
  for (int i = 0; i < 10; ++i) {
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
          tokens.push_back((co_await credentials.get_access_token()).reveal());
        },
        boost::asio::detached);
  }
  context.run();
  // The detached handler drops exceptions, so a failed caller would show up here as a missing
  // entry.
  EXPECT_EQ(tokens, std::vector<std::string>(10, "shared"));
  // The first caller refreshes; the other nine wait and then take the token it stored.
  EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(OAuthCredentialsTest, AHungTokenEndpointTimesOutAndReleasesTheLock) {
  server.route("POST", "/token",
               std::vector<Reply>{Reply::hang(),
                                  Reply::json({{"access_token", "late"}, {"expires_in", 3600}})});
  // Keeps the test short; the hung reply is abandoned after 200 ms.
  credentials.timeout = std::chrono::milliseconds(200);
  EXPECT_THROW(token(), morv_core::TimeoutError);
  // If the timed-out call still held the lock, this one could not go on to send its request.
  EXPECT_EQ(token(), "late");
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(OAuthCredentialsTest, StatusErrorsCarryTheTrimmedBody) {
  server.route("POST", "/token",
               std::vector<Reply>{Reply::with_status(400, ""),
                                  Reply::text("  invalid_grant \n", "text/plain", 401),
                                  Reply::json({{"access_token", "late"}, {"expires_in", 3600}})});
  try {
    token();
    // Reached only if token() did not throw, which would otherwise let the test pass unnoticed.
    FAIL() << "expected an error";
  } catch (const morv_core::ValueError& error) {
    // An empty body is replaced by a fixed phrase, so the message does not end at the colon.
    EXPECT_STREQ(error.what(), "Failed to refresh access token (status 400): No response body");
    try {
      // Throws the nested cause if there is one and returns quietly if not, hence the FAIL after
      // it.
      std::rethrow_if_nested(error);
      FAIL() << "expected a cause";
    } catch (const platform::RawProviderError& cause) {
      EXPECT_EQ(cause.status_code(), 400);
    }
  }
  // The spaces and the newline around the body are removed before it joins the message.
  EXPECT_EQ(error_of_token(), "Failed to refresh access token (status 401): invalid_grant");
  // The credentials stay usable once the endpoint answers again.
  EXPECT_EQ(token(), "late");
}

TEST_F(OAuthCredentialsTest, UnusableBodiesFailAndTheNextCallRetries) {
  // The replies fail at different points: text that is not JSON, a token without a lifetime, and
  // an object without a token.
  server.route(
      "POST", "/token",
      std::vector<Reply>{Reply::text("not json"), Reply::json({{"access_token", "partial"}}),
                         Reply::json({{"token_type", "Bearer"}}),
                         Reply::json({{"access_token", "good"}, {"expires_in", 3600}})});
  // Only the prefix is compared, as the rest comes from the JSON error.
  EXPECT_TRUE(error_of_token().starts_with("Failed to refresh access token: "));
  // The missing key is quoted in the message. The token "partial" is not kept, since the next call
  // sends another request.
  EXPECT_EQ(error_of_token(), "Failed to refresh access token: 'expires_in'");
  EXPECT_EQ(error_of_token(), "Failed to refresh access token: 'access_token'");
  EXPECT_EQ(token(), "good");
  EXPECT_EQ(server.request_count(), 4u);
}

TEST_F(OAuthCredentialsTest, TransportFailuresPassThroughUnchanged) {
  server.route("POST", "/token",
               std::vector<Reply>{Reply::close_connection(),
                                  Reply::json({{"access_token", "after"}, {"expires_in", 3600}})});
  // Unlike a status error, this one is not wrapped in a ValueError.
  EXPECT_THROW(token(), platform::RawProviderError);
  EXPECT_EQ(token(), "after");
}

TEST(OAuthCredentials, PrintsOnlyMasks) {
  // The unknown key "scope" is accepted and does not appear in the dump.
  auto credentials = OAuthCredentials::from_json(Json{{"client_id", "id-123"},
                                                      {"client_secret", "sec-456"},
                                                      {"refresh_token", "rt-789"},
                                                      {"scope", "ignored"}});
  const std::string dump = credentials->to_json().dump();
  const std::string repr = credentials->repr();
  for (const char* secret : {"id-123", "sec-456", "rt-789"}) {
    EXPECT_EQ(dump.find(secret), std::string::npos);
    EXPECT_EQ(repr.find(secret), std::string::npos);
  }
  // The mask has the same ten characters for secrets of six and seven, so it does not show their
  // length.
  EXPECT_EQ(
      dump,
      R"({"client_id":"**********","client_secret":"**********","refresh_token":"**********"})");
  // Only the printed forms are masked; the stored value is intact.
  EXPECT_EQ(credentials->client_secret.reveal(), "sec-456");
  EXPECT_THROW(OAuthCredentials::from_json(Json{{"client_id", "x"}}), morv_core::ValueError);
}

}  // namespace
