/*
 * Checks the ZuduDore client end to end over HTTP against a local server that gives scripted
 * replies, and checks how its options are read and refused. `make_client` joins the two sides, and
 * each request runs to its end through `morv_test::run`. The tests compare the exact body sent,
 * the typed and raw views of the reply, and the class path of each failure. Replies in a list are
 * used up in order, so the calls in the failure test must keep the order of its script.
 */
#include "platform/zududore/client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "morv_core/errors.hpp"
#include "platform/zududore/errors.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"

namespace platform::zududore {
namespace {

using morv_core::Json;
using morv_test::Reply;

// The base URL is given a trailing slash, yet requests must still arrive at exactly
// "/v1/systemone". The long default timeout keeps a slow machine from failing tests that are not
// about time.
AsyncZuduDoreClient make_client(const morv_test::ProviderServer& server,
                                std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  ClientOptions options;
  options.api_key = morv_core::SecretString("zd-secret");
  options.base_url = server.base_url() + "/";
  options.model = "jev-latest";
  options.timeout = timeout;
  return AsyncZuduDoreClient(std::move(options));
}

TEST(ZuduDoreClientTest, SendsTheBodyAndReadsScoreMapsAsIntegerPairs) {
  morv_test::ProviderServer server("");
  server.http().route(
      "POST", "/v1/systemone",
      Reply::json({{"model", "jev-latest-1"},
                   {"answers",
                    {{"s",
                      {{"type", "score"},
                       {"score", 0.5},
                       {"probabilities", {{"0", 0.5}, {"1", 0.5}}},
                       {"legend", {{"0", "low"}, {"1", "high"}}}}},
                     {"c", {{"type", "choice"}, {"choice", "0"}, {"probabilities", {{"0", 1}}}}},
                     {"odd", {{"type", "score"}, {"score", 1}, {"legend", {{"01", "x"}}}}}}},
                   {"provider", 3},
                   {"is_byok", true}}));
  auto client = make_client(server);
  // "provider" sits inside "extra_body" while "t" is a plain extra. Both must end up at the top
  // level of the body, with "extra_body" itself gone.
  const SystemOneResponse response = morv_test::run(
      client.system_one("state", {{"s", Score("How?", {"low", "high"})}, {"n", Noul("Yes?")}},
                        Json{{"extra_body", {{"provider", {{"order", {"a"}}}}}}, {"t", 1}}));
  // The comparison is on text, so key order counts: the named arguments come first, then "t", then
  // the entries of "extra_body", although "extra_body" was passed before "t".
  EXPECT_EQ(server.body(0),
            R"({"model":"jev-latest","state":"state","questions":{"s":{"type":"score",)"
            R"("instructions":"How?","criteria":["low","high"]},"n":{"type":"noul",)"
            R"("instructions":"Yes?","criteria":null}},"t":1,"provider":{"order":["a"]}})");
  EXPECT_EQ(server.last_request().headers.get("Authorization").value_or(""), "Bearer zd-secret");
  EXPECT_EQ(response.answers["s"]["probabilities"].dump(), "[[0,0.5],[1,0.5]]");
  EXPECT_EQ(response.answers["s"]["legend"].dump(), R"([[0,"low"],[1,"high"]])");
  // Only a score's maps are converted, and only when every key is an index.
  EXPECT_EQ(response.answers["c"]["probabilities"].dump(), R"({"0":1})");
  // "01" is not how index 1 is written, so the map stays an object with its key intact.
  EXPECT_EQ(response.answers["odd"]["legend"].dump(), R"({"01":"x"})");
  // The reply's provider is the number 3, which does not fit the typed field. The field stays
  // empty instead of failing the call, and the raw views still give 3.
  EXPECT_FALSE(response.provider.has_value());
  EXPECT_EQ(response.is_byok, true);
  EXPECT_EQ(response.raw_json()["provider"], 3);
  // What the typed fields leave out is kept as sent, so no reader parses
  // the body again for it.
  EXPECT_EQ(response.sent_provider, 3);
  EXPECT_EQ(response.sent_is_byok, true);
  EXPECT_TRUE(response.usage.is_null());
}

TEST(ZuduDoreClientTest, FailuresCarryTheSdkClassPaths) {
  morv_test::ProviderServer server("");
  // One route, five replies, one for each call below. A client that retried by itself would use up
  // two replies in one call and shift every later expectation.
  server.http().route(
      "POST", "/v1/systemone",
      {Reply::json({{"error", "bad"}}, 422), Reply::json({{"error", "x"}}, 500),
       Reply::text("[1]", "application/json"), Reply::close_connection(), Reply::hang()});
  // The last reply hangs, so this timeout is what ends that call.
  auto client = make_client(server, std::chrono::milliseconds(300));
  const auto call = [&] { morv_test::run(client.system_one("s", {{"q", Noul("q")}})); };
  try {
    call();
    ADD_FAILURE() << "no error";
  } catch (const RawProviderError& error) {
    EXPECT_EQ(error.class_path(), class_path::kAPIStatusError);
    EXPECT_EQ(error.attribute("status"), 422);
    EXPECT_EQ(error.attribute("body"), (Json{{"error", "bad"}}));
    EXPECT_EQ(std::string(error.what()).find("zd-secret"), std::string::npos);
  }
  EXPECT_EQ(morv_test::raised(call), class_path::kInternalServerError);
  // "[1]" is valid JSON with status 200 but not an object, so the failure is one of validation,
  // not of status.
  EXPECT_EQ(morv_test::raised(call), class_path::kAPIResponseValidationError);
  EXPECT_EQ(morv_test::raised(call), class_path::kAPIConnectionError);
  EXPECT_EQ(morv_test::raised(call), class_path::kAPITimeoutError);
  // "questions" is already a named argument, so passing it again among the extras is refused as a
  // duplicate keyword.
  EXPECT_EQ(morv_test::value_error_of<morv_core::TypeError>([&] {
              morv_test::run(client.system_one("s", {}, Json{{"questions", 1}}));
            }),
            "system_one() got multiple values for keyword argument 'questions'");
  morv_test::run(client.aclose());
  EXPECT_TRUE(client.is_closed());
  // The script is used up by now, but a closed client must fail with its own error, not with a
  // provider error.
  EXPECT_THROW(call(), morv_core::RuntimeError);
}

TEST(ZuduDoreClientTest, Options) {
  const ClientOptions options = ClientOptions::from_json({{"api_key", "k"},
                                                          {"base_url", "https://gw.example"},
                                                          {"timeout", 2.5},
                                                          {"retry", {{"max_retries", 0}}}});
  EXPECT_EQ(options.base_url, "https://gw.example");
  // The timeout is given in seconds and may be fractional: 2.5 becomes 2500 ms.
  EXPECT_EQ(options.timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(morv_test::value_error_of<morv_core::TypeError>([] {
              ClientOptions::from_json({{"proxy", "x"}});
            }),
            "AsyncZuduDoreClient.__init__() got an unexpected keyword argument 'proxy'");
  // Each copy changes one field of options that otherwise hold, so the refusal can be put down to
  // that field: here retries above zero, below a missing key.
  ClientOptions retrying = options;
  retrying.retry.max_retries = 2;
  EXPECT_THROW(AsyncZuduDoreClient{retrying}, morv_core::ValueError);
  ClientOptions keyless = options;
  keyless.api_key.reset();
  EXPECT_THROW(AsyncZuduDoreClient{keyless}, morv_core::ValueError);
}

}  // namespace
}  // namespace platform::zududore
