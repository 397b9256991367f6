/*
 * Checks how failed HTTP exchanges turn into a provider's own errors. Three small factories stand
 * for a provider's error types, and a ProviderErrors value hands them to send_checked and
 * open_checked, which run against a fake local server or a port nobody listens on. The factories
 * put recognisable class paths on the errors, so a test can tell which one was called. The two
 * functions differ on a redirect: sending accepts it when a connection factory is given, opening
 * does not.
 */
#include "platform/provider/provider_exchange.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <exception>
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

// Keeps the text of the transport's failure under the provider's class path.
RawProviderError transport(const RawProviderError& failure) {
  return transport_error("test.Transport", failure.what());
}

// Serves open_checked for an answer that is neither an error status nor a usable body, such as a
// 302. A refused connection goes through transport instead, as the next test shows.
RawProviderError connection(std::string message) {
  return transport_error("test.Connection", std::move(message));
}

// What each answer raises, for a provider that names every failure its own
// way and for one that keeps the transport's errors and knows only status
// errors.
TEST(ProviderExchangeTest, EachAnswerRaisesTheProvidersError) {
  const ProviderErrors all{&status, &transport, &connection};
  // The two factories left out change the results: a closed connection keeps its httpx class path,
  // and a 302 counts as a status error for both functions.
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
  // The coroutine reaches its captures through the lambda object, a temporary that lasts until the
  // end of this statement, so it has to finish inside run.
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

// The provider's error for a refused connection holds the transport's failure
// as its cause, which names the URL it tried, redacted.
TEST(ProviderExchangeTest, ARefusedConnectionKeepsTheRedactedUrlAsItsCause) {
  boost::asio::io_context context;
  // Port 0 lets the system pick a free port. The number must be read before the acceptor closes,
  // and closing it leaves nothing to accept the connection.
  boost::asio::ip::tcp::acceptor probe(context, {boost::asio::ip::address_v4::loopback(), 0});
  const std::string origin = "http://127.0.0.1:" + std::to_string(probe.local_endpoint().port());
  probe.close();
  HttpClient client(morv_test::direct());
  const ProviderErrors errors{&status, &transport, &connection};
  const HttpRequest request = HttpRequest::get(origin + "/v1/models?key=query-secret");
  for (const bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "open_checked" : "send_checked");
    try {
      if (streamed) {
        morv_test::run(open_checked(client, request, errors, "a download"));
      } else {
        morv_test::run(send_checked(client, request, errors));
      }
      ADD_FAILURE() << "no error";
    } catch (const RawProviderError& error) {
      EXPECT_EQ(error.class_path(), "test.Transport");
      try {
        // Rethrows the nested cause, or returns normally when there is none, which then reaches
        // the failure line. ADD_FAILURE records without throwing, so neither catch swallows it.
        std::rethrow_if_nested(error);
        ADD_FAILURE() << "no cause";
      } catch (const RawProviderError& cause) {
        EXPECT_EQ(cause.class_path(), "httpx.ConnectError");
        // The message has the path but not "?key=query-secret", so a key passed in the query stays
        // out of error texts.
        EXPECT_EQ(std::string(cause.what()),
                  "Could not connect to " + origin + "/v1/models: Connection refused");
      }
    }
  }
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
  // The last argument of open_checked is worded to fit into this sentence.
  EXPECT_EQ(std::string(error.what()), "Unexpected status 302 for a download.");
}

}  // namespace
}  // namespace platform::provider
