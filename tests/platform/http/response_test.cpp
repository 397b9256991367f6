#include "platform/http/response.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "platform/http/http_client.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"

namespace platform::http {
namespace {

using boost::asio::awaitable;
using morv_test::FakeHttpServer;
using morv_test::Reply;
using morv_test::run;

ClientOptions direct() {
  ClientOptions options;
  options.trust_env = false;
  return options;
}

std::string status_message(const HttpResponse& response) {
  try {
    response.raise_for_status();
  } catch (const RawProviderError& error) {
    EXPECT_EQ(error.class_path(), "httpx.HTTPStatusError");
    EXPECT_EQ(error.status_code(), response.status);
    return error.what();
  }
  return "<no error>";
}

// Anything but a 2xx is a failure once the caller asks, a redirect the
// request did not follow included.
TEST(ResponseTest, RaiseForStatusRaisesOutsideTwoHundreds) {
  const std::string url = "https://api.example.com/v1/x?key=secret";
  const auto response = [&](int status, std::string reason, Headers headers = {}) {
    return HttpResponse{status, std::move(reason), std::move(headers), "", url};
  };
  EXPECT_EQ(status_message(response(200, "OK")), "<no error>");
  EXPECT_EQ(status_message(response(204, "No Content")), "<no error>");
  EXPECT_EQ(status_message(response(101, "Switching Protocols")),
            "Informational response '101 Switching Protocols' for url "
            "'https://api.example.com/v1/x'");
  EXPECT_EQ(status_message(response(302, "Found", {{"Location", "https://b.example/p?token=t"}})),
            "Redirect response '302 Found' for url 'https://api.example.com/v1/x'\n"
            "Redirect location: 'https://b.example/p'");
  EXPECT_EQ(status_message(response(304, "Not Modified")),
            "Redirect response '304 Not Modified' for url 'https://api.example.com/v1/x'");
  EXPECT_EQ(status_message(response(404, "Not Found")),
            "Client error '404 Not Found' for url 'https://api.example.com/v1/x'");
}

TEST(ResponseTest, AStreamedRedirectRaisesWhenNotFollowed) {
  FakeHttpServer server;
  server.route("GET", "/moved", Reply::redirect(301, "/new"));
  HttpClient client(direct());
  run([&]() -> awaitable<void> {
    auto response = co_await client.open_stream(HttpRequest::get(server.url("/moved")));
    EXPECT_EQ(response.status, 301);
    EXPECT_EQ(co_await morv_test::raised_by(response.raise_for_status()), "httpx.HTTPStatusError");
  }());
}

// A number no double holds is a decode error like any other malformed JSON.
TEST(ResponseTest, JsonOutOfRangeIsADecodeError) {
  HttpResponse response;
  for (const std::string body : {"1e400", "{\"a\": -1e400}", "not json"}) {
    SCOPED_TRACE(body);
    response.body = body;
    EXPECT_THROW(response.json(), morv_core::JSONDecodeError);
  }
}

}  // namespace
}  // namespace platform::http
