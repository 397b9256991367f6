#include "platform/google_genai/token_source.hpp"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <limits>
#include <memory>
#include <mutex>
#include <vector>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/google_genai/client.hpp"
#include "platform/google_genai/errors.hpp"
#include "platform/google_genai/models.hpp"
#include "platform/http/http_client.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/google_token_endpoint.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_test::FakeHttpServer;
using morv_test::RecordedRequest;
using morv_test::Reply;
using platform::RawProviderError;
using platform::google_genai::ServiceAccountCredentials;
using platform::google_genai::ServiceAccountTokenSource;
using platform::google_genai::TokenSourceOptions;
using TimePoint = std::chrono::system_clock::time_point;

constexpr std::int64_t kStart = 1530060324;

std::string test_key_pem() {
  return morv_test::service_account_key_pem();
}

// A key the token endpoint does not know: an account whose key was revoked.
std::string other_key_pem() {
  EVP_PKEY* key = EVP_RSA_gen(2048);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(length));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

using TokenEndpoint = morv_test::GoogleTokenEndpoint;

ServiceAccountCredentials credentials_for(const TokenEndpoint& endpoint,
                                          std::string pem = test_key_pem()) {
  Json info = morv_test::service_account_info(endpoint.url());
  info["private_key"] = pem;
  return ServiceAccountCredentials::from_json(info);
}

struct ManualClock {
  std::shared_ptr<std::atomic<std::int64_t>> seconds =
      std::make_shared<std::atomic<std::int64_t>>(kStart);
  platform::google_genai::Clock clock() const {
    return [seconds = seconds] { return TimePoint(std::chrono::seconds(seconds->load())); };
  }
};

ServiceAccountTokenSource source_for(const TokenEndpoint& endpoint, const ManualClock& clock,
                                     std::string pem = test_key_pem()) {
  TokenSourceOptions options;
  options.clock = clock.clock();
  return ServiceAccountTokenSource(credentials_for(endpoint, std::move(pem)),
                                   std::make_shared<platform::http::HttpClient>(),
                                   std::move(options));
}

std::string token_of(ServiceAccountTokenSource& source) {
  return morv_test::run(source.token()).reveal();
}

TEST(ServiceAccountTokenSource, SendsASignedAssertionWithTheExpectedClaims) {
  TokenEndpoint endpoint;
  ManualClock clock;
  auto source = source_for(endpoint, clock);
  EXPECT_EQ(token_of(source), "ya29.token-1");
  ASSERT_EQ(endpoint.claims().size(), 1u);
  Json expected = {{"aud", endpoint.url()},
                   {"exp", kStart + 3600},
                   {"iat", kStart},
                   {"iss", "foo-email@foo-project.iam.gserviceaccount.com"},
                   {"scope", "https://www.googleapis.com/auth/cloud-platform"}};
  EXPECT_EQ(endpoint.claims()[0], expected);
}

TEST(ServiceAccountTokenSource, ReusesTheTokenUntilTheMarginBeforeExpiry) {
  TokenEndpoint endpoint;
  ManualClock clock;
  auto source = source_for(endpoint, clock);
  EXPECT_EQ(token_of(source), "ya29.token-1");
  // 3599 s of life, refreshed once less than 225 s remain.
  clock.seconds->store(kStart + 3599 - 226);
  EXPECT_EQ(token_of(source), "ya29.token-1");
  clock.seconds->store(kStart + 3599 - 225);
  EXPECT_EQ(token_of(source), "ya29.token-2");
  EXPECT_EQ(endpoint.claims().back()["iat"], kStart + 3599 - 225);
  EXPECT_EQ(endpoint.exchanges(), 2);
}

TEST(ServiceAccountTokenSource, ConcurrentCallsNearExpiryShareOneRefresh) {
  TokenEndpoint endpoint;
  ManualClock clock;
  auto source = source_for(endpoint, clock);
  EXPECT_EQ(token_of(source), "ya29.token-1");
  clock.seconds->store(kStart + 3500);

  boost::asio::io_context context;
  std::vector<std::string> tokens;
  constexpr int kCalls = 16;
  for (int i = 0; i < kCalls; ++i) {
    boost::asio::co_spawn(
        context,
        [&]() -> boost::asio::awaitable<void> {
          tokens.push_back((co_await source.token()).reveal());
        },
        boost::asio::detached);
  }
  context.run();
  ASSERT_EQ(tokens.size(), static_cast<std::size_t>(kCalls));
  for (const auto& token : tokens)
    EXPECT_EQ(token, "ya29.token-2");
  EXPECT_EQ(endpoint.exchanges(), 2);
}

RawProviderError exchange_error(ServiceAccountTokenSource& source) {
  return morv_test::raised_error([&] { token_of(source); });
}

TEST(ServiceAccountTokenSource, AKeyTheEndpointDoesNotKnowIsUnauthenticated) {
  TokenEndpoint endpoint;
  ManualClock clock;
  std::string pem = other_key_pem();
  auto source = source_for(endpoint, clock, pem);
  RawProviderError error = exchange_error(source);
  EXPECT_EQ(error.class_path(), "google.genai.errors.Unauthenticated");
  EXPECT_EQ(error.attribute("code"), 400);
  EXPECT_EQ(error.code(), "invalid_grant");
  EXPECT_STREQ(error.what(), "Token exchange failed: 400 invalid_grant. Invalid JWT Signature.");
  EXPECT_EQ(std::string(error.what()).find(pem.substr(40, 40)), std::string::npos);
  EXPECT_EQ(endpoint.exchanges(), 0);
}

TEST(ServiceAccountTokenSource, FailedExchangesRaiseTheirClassAndCacheNothing) {
  struct Case {
    Reply reply;
    std::string class_path;
    std::string message;
  };
  std::vector<Case> cases = {
      {Reply::json(
           {{"error", {{"code", 403}, {"message", "Denied."}, {"status", "PERMISSION_DENIED"}}}},
           403),
       "google.genai.errors.PermissionDenied", "403 PERMISSION_DENIED. Denied."},
      {Reply::text("upstream failed", "text/plain", 502), "google.genai.errors.BadGateway",
       "502. upstream failed"},
      {Reply::with_status(503), "google.genai.errors.ServerError", "503."},
      {Reply::json({{"token_type", "Bearer"}, {"expires_in", 3599}}),
       "google.genai.errors.APIError", "No access token in response."},
      {Reply::text("<html>", "text/html"), "google.genai.errors.APIError",
       "The token endpoint answered with a body that is not JSON."},
  };
  for (auto& entry : cases) {
    SCOPED_TRACE(entry.message);
    TokenEndpoint endpoint;
    ManualClock clock;
    auto source = source_for(endpoint, clock);
    endpoint.fail_next(entry.reply);
    RawProviderError error = exchange_error(source);
    EXPECT_EQ(error.class_path(), entry.class_path);
    EXPECT_STREQ(error.what(), entry.message.c_str());
    // Nothing was cached: the next call exchanges again and succeeds.
    EXPECT_EQ(token_of(source), "ya29.token-1");
  }
}

// The endpoint's "expires_in" is read within bounds: a huge lifetime keeps
// the token for a day at most, a fractional one counts its whole seconds, a
// negative one none.
TEST(ServiceAccountTokenSource, TheTokenLifetimeIsKeptWithinADay) {
  auto answer = [](Json expires_in) {
    return Reply::json(
        {{"access_token", "ya29.scripted"}, {"expires_in", expires_in}, {"token_type", "Bearer"}});
  };
  struct Case {
    Json expires_in;
    std::int64_t lifetime;
  };
  const std::vector<Case> cases = {{1e300, 24 * 3600},
                                   {Json(std::numeric_limits<std::int64_t>::max()), 24 * 3600},
                                   {3599.9, 3599},
                                   {-1e300, 0}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.expires_in.dump());
    TokenEndpoint endpoint;
    ManualClock clock;
    auto source = source_for(endpoint, clock);
    endpoint.fail_next(answer(entry.expires_in));
    EXPECT_EQ(token_of(source), "ya29.scripted");
    if (entry.lifetime > 225) {
      clock.seconds->store(kStart + entry.lifetime - 226);
      EXPECT_EQ(token_of(source), "ya29.scripted");
      EXPECT_EQ(endpoint.exchanges(), 0);
    }
    clock.seconds->store(kStart + entry.lifetime - 225);
    EXPECT_EQ(token_of(source), "ya29.token-1");
  }
}

// The location names a host: anything but a location's letters, digits and
// hyphens is refused before a token is signed or a call is made.
TEST(VertexClient, RefusesALocationThatIsNoHostNameLabel) {
  TokenEndpoint endpoint;
  for (const std::string location :
       {"127.0.0.1:8443/x?", "us-central1.evil.example", "US-CENTRAL1", "", "-us", "a b"}) {
    platform::google_genai::ClientOptions options;
    options.vertexai = true;
    options.credentials = credentials_for(endpoint);
    options.location = location;
    EXPECT_THROW(platform::google_genai::Client{options}, morv_core::ValueError) << location;
  }
  platform::google_genai::ClientOptions options;
  options.vertexai = true;
  options.credentials = credentials_for(endpoint);
  options.location = "europe-west4";
  EXPECT_NO_THROW(platform::google_genai::Client{options});
  EXPECT_EQ(endpoint.exchanges(), 0);
}

TEST(GenAiErrors, ClassPathsFollowTheBodyStatusThenTheHttpStatus) {
  struct Case {
    int status;
    std::string status_text;
    std::string name;
  };
  const std::vector<Case> cases = {
      {400, "", "InvalidArgument"}, {400, "FAILED_PRECONDITION", "FailedPrecondition"},
      {429, "", "TooManyRequests"}, {429, "RESOURCE_EXHAUSTED", "ResourceExhausted"},
      {404, "", "NotFound"},        {500, "INTERNAL", "InternalServerError"},
      {504, "", "GatewayTimeout"},  {504, "DEADLINE_EXCEEDED", "DeadlineExceeded"},
      {418, "", "ClientError"},     {503, "UNAVAILABLE", "ServerError"},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(platform::google_genai::status_class_path(entry.status, entry.status_text),
              "google.genai.errors." + entry.name)
        << entry.status << " " << entry.status_text;
  }
}

}  // namespace

namespace {

TEST(VertexGenerateContent, SendsTheBearerTokenToTheProjectPathAndExchangesOnce) {
  TokenEndpoint endpoint;
  morv_test::FakeHttpServer api;
  const std::string path =
      "/v1beta1/projects/foo-project/locations/us-central1/publishers/google/models/"
      "gemini-2.5-flash:generateContent";
  api.route("POST", path, Reply::json({{"candidates", Json::array()}}));
  ManualClock clock;
  platform::google_genai::ClientOptions options;
  options.vertexai = true;
  options.credentials = credentials_for(endpoint);
  options.base_url = api.base_url();
  options.clock = clock.clock();
  platform::google_genai::Client client(std::move(options));
  ASSERT_TRUE(client.is_vertex());
  for (int call = 0; call < 2; ++call) {
    morv_test::run(client.models().generate_content("gemini-2.5-flash", "Hi"));
  }
  ASSERT_EQ(api.request_count(), 2u);
  for (const auto& request : api.requests()) {
    EXPECT_EQ(request.header("Authorization"), "Bearer ya29.token-1");
    EXPECT_EQ(request.header("x-goog-api-key"), std::nullopt);
  }
  EXPECT_EQ(endpoint.exchanges(), 1);
}

}  // namespace
