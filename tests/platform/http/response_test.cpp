/*
 * Checks how a response's status and body turn into errors. The wording of status_error is
 * examined on responses built by hand, then raise_for_status is run against a FakeHttpServer for
 * the streaming and the whole answer to the same request, and finally json is given bodies it must
 * refuse.
 */
#include "platform/http/response.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "morv_core/errors.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/transport_error.hpp"
#include "tests/support/direct_client.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"

namespace platform::http {
namespace {

using boost::asio::awaitable;
using morv_test::direct;
using morv_test::FakeHttpServer;
using morv_test::Reply;
using morv_test::run;

// Gives the error's text and, on the way, checks what every case shares: the class path and the
// status taken over from the response. It uses EXPECT because a failing ASSERT returns without a
// value, which a function returning a string cannot do.
std::string status_message(const HttpResponse& response) {
  const auto error = status_error(response);
  EXPECT_EQ(error.class_path(), "httpx.HTTPStatusError");
  EXPECT_EQ(error.status_code(), response.status);
  return error.what();
}

// A caller that needs a 2xx raises the status error for anything else; its
// message says what the status was, a redirect not followed included.
TEST(ResponseTest, StatusErrorsNameTheirClassOfStatus) {
  // The query must not show up in any message: the expected texts quote the URL only up to its
  // path, and the redirect's Location is cut the same way.
  const std::string url = "https://api.example.com/v1/x?key=secret";
  const auto response = [&](int status, std::string reason, Headers headers = {}) {
    return HttpResponse{status, std::move(reason), std::move(headers), "", url};
  };
  EXPECT_EQ(status_message(response(101, "Switching Protocols")),
            "Informational response '101 Switching Protocols' for url "
            "'https://api.example.com/v1/x'");
  EXPECT_EQ(status_message(response(302, "Found", {{"Location", "https://b.example/p?token=t"}})),
            "Redirect response '302 Found' for url 'https://api.example.com/v1/x'\n"
            "Redirect location: 'https://b.example/p'");
  // With no Location header, the message is still worded as a redirect but has no second line.
  EXPECT_EQ(status_message(response(304, "Not Modified")),
            "Redirect response '304 Not Modified' for url 'https://api.example.com/v1/x'");
  EXPECT_EQ(status_message(response(404, "Not Found")),
            "Client error '404 Not Found' for url 'https://api.example.com/v1/x'");
}

// Anything outside 200-299 raises, an unfollowed redirect worded as one; the
// streaming and the whole response agree.
TEST(ResponseTest, RaiseForStatusRaisesOutsideTwoHundreds) {
  FakeHttpServer server;
  server.route("HEAD", "/ok", Reply::with_status(204));
  server.route("HEAD", "/moved", Reply::redirect(301, "/new"));
  server.route("HEAD", "/gone", Reply::with_status(410));
  HttpClient client(direct());
  run([&]() -> awaitable<void> {
    // The second member is what raised_by should report: a class path, or "<no error>" when the
    // call returns normally.
    for (const auto& [path, raised] :
         std::vector<std::pair<std::string, std::string>>{{"/ok", "<no error>"},
                                                          {"/moved", "httpx.HTTPStatusError"},
                                                          {"/gone", "httpx.HTTPStatusError"}}) {
      SCOPED_TRACE(path);
      auto streaming = co_await client.open_stream(HttpRequest::head(server.url(path)));
      EXPECT_EQ(co_await morv_test::raised_by(streaming.raise_for_status()), raised);
      // The whole response has nothing left to read, so its raise_for_status is a plain call where
      // the streaming one is awaited.
      const auto whole = co_await client.send(HttpRequest::head(server.url(path)));
      EXPECT_EQ(raised == "<no error>", whole.is_success());
      if (raised != "<no error>") {
        EXPECT_THROW(whole.raise_for_status(), platform::RawProviderError);
      }
    }
    auto moved = co_await client.open_stream(HttpRequest::head(server.url("/moved")));
    try {
      co_await moved.raise_for_status();
      ADD_FAILURE() << "a 301 raised nothing";
    } catch (const platform::RawProviderError& error) {
      EXPECT_NE(std::string(error.what()).find("Redirect response '301"), std::string::npos);
    }
  }());
}

// A number no double holds is a decode error like any other malformed JSON.
TEST(ResponseTest, JsonOutOfRangeIsADecodeError) {
  HttpResponse response;
  // The largest double is about 1.8e308, so 1e400 is refused although its syntax is valid; the
  // second body hides such a number, negative, inside an object.
  for (const std::string body : {"1e400", "{\"a\": -1e400}", "not json"}) {
    SCOPED_TRACE(body);
    response.body = body;
    EXPECT_THROW(response.json(), morv_core::JSONDecodeError);
  }
}

}  // namespace
}  // namespace platform::http
