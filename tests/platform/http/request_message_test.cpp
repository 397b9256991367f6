/*
 * Checks what an HttpClient puts on the wire for a request, and what it refuses to send at all.
 * The first three tests start a FakeHttpServer, build a request against its URL, drive client.send
 * to its end with run, and then look at what the server recorded or counted. The last one needs no
 * server: it calls encode_body directly and holds the result against Json::dump. Routes are
 * registered before the client sends, and last_request is read once run has returned, as it
 * describes the exchange just finished.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/request.hpp"
#include "tests/support/direct_client.hpp"
#include "tests/support/error_message.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/run.hpp"

namespace platform::http {
namespace {

using morv_test::direct;
using morv_test::FakeHttpServer;
using morv_test::Reply;
using morv_test::run;

// Default headers are where API keys live; a value that could write a header
// line of its own, or a method that could rewrite the request line, fails
// before anything reaches the server.
TEST(RequestMessageTest, DefaultHeadersAndTheMethodAreValidatedBeforeSending) {
  FakeHttpServer server;
  server.route("GET", "/x", Reply::json({}));

  struct Case {
    std::string name;
    Headers default_headers;
    std::string method;
    // Empty for the method cases, where only the start of the error text is compared; the header
    // cases are compared whole.
    std::string message;
  };
  const std::vector<Case> cases = {
      {"CRLF in a default value",
       {{"Authorization", "Bearer k\r\nX-Injected: 1"}},
       "GET",
       "Invalid header value for 'Authorization'"},
      {"LF alone in a default value",
       {{"X-Key", "a\nb"}},
       "GET",
       "Invalid header value for 'X-Key'"},
      {"a default name with a space",
       {{"Bad Name", "v"}},
       "GET",
       "Invalid header name: 'Bad Name'"},
      {"a method with a space", {}, "GET /admin HTTP/1.1\r\nX: y", ""},
      {"a method with a control character", {}, "GE\tT", ""},
      {"an empty method", {}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto options = direct();
    options.default_headers = c.default_headers;
    // Built outside value_error_of, so a bad default header has to surface from send and not from
    // the constructor.
    HttpClient client(options);
    auto request = HttpRequest::get(server.url("/x"));
    request.method = c.method;
    const auto message = morv_test::value_error_of([&] { run(client.send(request)); });
    if (c.message.empty()) {
      EXPECT_TRUE(message.starts_with("Invalid HTTP method")) << message;
    } else {
      EXPECT_EQ(message, c.message);
    }
  }
  // Zero connections over all six cases shows that the checks come before connecting, not merely
  // before writing the request.
  EXPECT_EQ(server.accept_count(), 0u);
}

TEST(RequestMessageTest, ValidDefaultHeadersAndExtensionMethodsGoOut) {
  FakeHttpServer server;
  server.route("PROPFIND", "/x", Reply::json({}));
  auto options = direct();
  options.default_headers.add("X-Api-Key", "k-1");
  HttpClient client(options);
  auto request = HttpRequest::get(server.url("/x"));
  request.method = "PROPFIND";
  EXPECT_EQ(run(client.send(request)).status, 200);
  EXPECT_EQ(server.last_request().header("x-api-key"), "k-1");
}

// Host and the framing are the client's whether the caller's headers or the
// client's defaults name them; the body's type and the URL's credentials
// replace a default of the same name rather than repeat it.
TEST(RequestMessageTest, TheClientsOwnFieldsGoOutOnce) {
  FakeHttpServer server;
  server.route("POST", "/x", Reply::json({}));
  auto options = direct();
  // Each default clashes with a value the client works out itself: Host and Authorization from the
  // URL, Content-Length and Content-Type from the JSON body.
  options.default_headers = {{"Host", "elsewhere.example"},
                             {"Content-Length", "999"},
                             {"Content-Type", "text/plain"},
                             {"Authorization", "Bearer default"}};
  HttpClient client(options);
  const std::string url = "http://user:pw@127.0.0.1:" + std::to_string(server.port()) + "/x";
  auto request = HttpRequest::post_json(url, {{"a", 1}});
  request.headers = {{"Transfer-Encoding", "chunked"}, {"X-Trace", "t"}};
  EXPECT_EQ(run(client.send(request)).status, 200);

  const auto seen = server.last_request();
  EXPECT_EQ(seen.body, R"({"a":1})");
  // The whole list of values is compared for each name, so a field sent twice fails just as a
  // wrong value does, and the empty list means the field must be absent. The length 7 is that of
  // {"a":1}.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"host", {"127.0.0.1:" + std::to_string(server.port())}},
      {"content-length", {"7"}},
      {"content-type", {"application/json"}},
      {"authorization", {"Basic " + morv_core::base64_encode("user:pw")}},
      {"transfer-encoding", {}},
      {"x-trace", {"t"}},
  };
  for (const auto& [name, values] : expected) {
    EXPECT_EQ(seen.headers.get_all(name), values) << name;
  }
}

// A JSON body goes out as the compact dump writes it, byte for byte; text
// that is not UTF-8 fails as the dump fails, before anything is sent.
TEST(RequestMessageTest, JsonBodiesAreEncodedExactlyAsTheCompactDump) {
  using morv_core::Json;
  // These cover places where one JSON writer can differ from another: escapes, control characters,
  // integer extremes, negative zero, a subnormal double and non-finite numbers. The string with a
  // NUL is given its length, 3, because a plain literal would end at the NUL.
  const std::vector<Json> bodies = {
      Json::parse(R"({"model":"m","input":[{"role":"user","content":[{"type":"input_text",)"
                  R"("text":"Hi"}]}],"stream":false,"n":null})"),
      Json{{"quote\"key", "a\"b\\c/d"}, {"controls", std::string("\b\f\n\r\t\x01\x1f\x7f", 8)}},
      Json{{"nul", std::string("a\0b", 3)}, {"utf8", "caf\xc3\xa9 \xf0\x9f\x98\x80 \xe2\x80\xa8"}},
      Json{{"ints", {0, -1, 1, INT64_MIN, INT64_MAX, UINT64_MAX}}},
      Json{{"floats", {0.0, -0.0, 0.1, 1.0, 1e-05, 1.5e300, -2.5, 3.0e-320}}},
      Json{{"not finite", {std::numeric_limits<double>::infinity(), std::nan("")}}},
      Json{{"empty", {Json::object(), Json::array(), ""}}, {"bools", {true, false}}},
      Json("top-level text"),
      Json(42),
      Json::parse(R"([[[{"deep":[[{"x":[1,[2,[3]]]}]]}]]])"),
  };
  for (const Json& body : bodies) {
    EXPECT_EQ(encode_body(body).data, body.dump()) << body.dump();
    EXPECT_EQ(encode_body(body).content_type, "application/json");
  }
  // Four ways to break UTF-8: a byte that never occurs in it, an overlong form of '/', an encoded
  // surrogate, and a three-byte character cut after two bytes.
  for (const std::string& bad : {std::string("a\xff"), std::string("\xc0\xaf"),
                                 std::string("\xed\xa0\x80"), std::string("\xe2\x82")}) {
    const Json body{{"text", bad}};
    std::string expected;
    try {
      (void)body.dump();
    } catch (const Json::type_error& error) {
      expected = std::string("The JSON body cannot be encoded: ") + error.what();
    }
    // Had dump accepted the text, there would be no message to compare with and the case would
    // prove nothing.
    ASSERT_FALSE(expected.empty());
    try {
      (void)encode_body(Json{{"ok", "fine"}, {"nested", {body}}});
      ADD_FAILURE() << "no error for invalid UTF-8";
    } catch (const morv_core::ValueError& error) {
      // The bad string now sits deeper, beside a good one, yet the message must be the one dump
      // gave for the small body.
      EXPECT_EQ(std::string(error.what()), expected);
    }
  }
}

}  // namespace
}  // namespace platform::http
