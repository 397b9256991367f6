#include "platform/provider/provider_exchange.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/http/http_client.hpp"
#include "platform/http/transport_error.hpp"
#include "tests/support/direct_client.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"

namespace platform::provider {
namespace {

using namespace platform::http;

using boost::asio::awaitable;
using morv_test::FakeHttpServer;
using morv_test::raised_by;
using morv_test::Reply;

RawProviderError status(const HttpResponse& response) {
  return transport_error("test.Status", std::to_string(response.status));
}

RawProviderError transport(const RawProviderError& failure) {
  return transport_error("test.Transport", failure.what());
}

RawProviderError connection(std::string message) {
  return transport_error("test.Connection", std::move(message));
}

// What each answer raises, for a provider that names every failure its own
// way and for one that keeps the transport's errors and knows only status
// errors.
TEST(ProviderExchangeTest, EachAnswerRaisesTheProvidersError) {
  const ProviderErrors all{&status, &transport, &connection};
  const ProviderErrors status_only{&status};
  struct Case {
    const char* path;
    Reply reply;
    const ProviderErrors* errors;
    const char* sent;
    const char* opened;
  };
  const Case cases[] = {
      {"/ok", Reply::json({{"id", "x"}}), &all, "<no error>", "<no error>"},
      {"/missing", Reply::json({{"error", "no"}}, 404), &all, "test.Status", "test.Status"},
      {"/moved", Reply::redirect(302, "/elsewhere"), &all, "<no error>", "test.Connection"},
      {"/closed", Reply::close_connection(), &all, "test.Transport", "test.Transport"},
      {"/ok", Reply::json({{"id", "x"}}), &status_only, "<no error>", "<no error>"},
      {"/missing", Reply::json({{"error", "no"}}, 404), &status_only, "test.Status", "test.Status"},
      {"/moved", Reply::redirect(302, "/elsewhere"), &status_only, "test.Status", "test.Status"},
      {"/closed", Reply::close_connection(), &status_only, "httpx.RemoteProtocolError",
       "httpx.RemoteProtocolError"},
  };
  FakeHttpServer server;
  for (const Case& c : cases) {
    server.route("GET", c.path, c.reply);
  }
  HttpClient client(morv_test::direct());
  morv_test::run([&]() -> awaitable<void> {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.path);
      const HttpRequest request = HttpRequest::get(server.url(c.path));
      EXPECT_EQ(co_await raised_by(send_checked(client, request, *c.errors)), c.sent);
      EXPECT_EQ(co_await raised_by(open_checked(client, request, *c.errors, "a download")),
                c.opened);
    }
  }());
}

TEST(ProviderExchangeTest, AnUnexpectedStatusNamesWhatWasOpened) {
  FakeHttpServer server;
  server.route("GET", "/moved", Reply::redirect(302, "/elsewhere"));
  HttpClient client(morv_test::direct());
  const ProviderErrors errors{&status, &transport, &connection};
  const auto error = morv_test::raised_error([&] {
    morv_test::run(
        open_checked(client, HttpRequest::get(server.url("/moved")), errors, "a download"));
  });
  EXPECT_EQ(std::string(error.what()), "Unexpected status 302 for a download.");
}

}  // namespace
}  // namespace platform::provider
