#include "platform/http/http_client.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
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
using morv_test::raised;
using morv_test::Reply;
using morv_test::run;
using namespace std::chrono_literals;

HttpResponse send(HttpClient& client, HttpRequest request) {
  return run(client.send(std::move(request)));
}

TEST(HttpClientTest, PostsJsonAndRecordsTheExactRequest) {
  FakeHttpServer server;
  server.route("POST", "/v1/chat", Reply::json({{"id", "resp_1"}, {"n", 2}}));
  HttpClient client(direct());

  auto request =
      HttpRequest::post_json(server.url("/v1/chat"), {{"model", "m"}, {"text", "héllo"}});
  request.headers.add("Authorization", "Bearer sk-test");
  request.query = {{"api-version", "2024 01"}};
  const auto response = send(client, request);

  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.reason, "OK");
  EXPECT_EQ(response.json(), (morv_core::Json{{"id", "resp_1"}, {"n", 2}}));
  EXPECT_EQ(response.headers.get("content-type"), "application/json");
  EXPECT_EQ(response.url, server.url("/v1/chat?api-version=2024+01"));

  const auto recorded = server.last_request();
  EXPECT_EQ(recorded.method, "POST");
  EXPECT_EQ(recorded.path, "/v1/chat");
  EXPECT_EQ(recorded.query, "api-version=2024+01");
  EXPECT_EQ(recorded.body, R"({"model":"m","text":"héllo"})");
  EXPECT_EQ(recorded.header("content-type"), "application/json");
  EXPECT_EQ(recorded.header("content-length"), std::to_string(recorded.body.size()));
  EXPECT_EQ(recorded.header("authorization"), "Bearer sk-test");
  EXPECT_EQ(recorded.header("host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(recorded.header("accept"), "*/*");
}

TEST(HttpClientTest, SendsEachBodyKindWithItsContentType) {
  FakeHttpServer server;
  server.route("PUT", "/upload", Reply::with_status(204));
  HttpClient client(direct());

  struct Case {
    RequestBody body;
    std::string content_type;
    std::string wire;
  };
  MultipartForm form;
  form.set_boundary("b0undary").add_field("k", "v");
  const std::vector<Case> cases = {
      {FormFields{{"grant_type", "refresh_token"}, {"client_id", "a b&c"}},
       "application/x-www-form-urlencoded", "grant_type=refresh_token&client_id=a+b%26c"},
      {RawBody{std::string("\x00\x01\xff", 3), "application/octet-stream"},
       "application/octet-stream", std::string("\x00\x01\xff", 3)},
      {form, "multipart/form-data; boundary=b0undary",
       "--b0undary\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n--b0undary--\r\n"},
      {std::monostate{}, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content_type);
    HttpRequest request;
    request.method = "PUT";
    request.url = server.url("/upload");
    request.body = c.body;
    EXPECT_EQ(send(client, request).status, 204);
    const auto recorded = server.last_request();
    EXPECT_EQ(recorded.body, c.wire);
    EXPECT_EQ(recorded.header("content-type").value_or(""), c.content_type);
    EXPECT_EQ(recorded.header("content-length"), std::to_string(c.wire.size()));
  }
}

TEST(HttpClientTest, CallerHeadersWinOverBodyAndDefaultHeaders) {
  FakeHttpServer server;
  server.route("POST", "/x", Reply::json({}));
  HttpClient client(direct());
  auto request = HttpRequest::post_json(server.url("/x"), {{"a", 1}});
  request.headers.add("Content-Type", "application/vnd.custom+json");
  request.headers.add("User-Agent", "mine/1.0");
  request.headers.add("Content-Length", "999");  // framing stays the client's
  send(client, request);
  const auto recorded = server.last_request();
  EXPECT_EQ(recorded.header("content-type"), "application/vnd.custom+json");
  EXPECT_EQ(recorded.header("user-agent"), "mine/1.0");
  EXPECT_EQ(recorded.header("content-length"), "7");
  EXPECT_EQ(recorded.headers.get_all("content-type").size(), 1u);
}

TEST(HttpClientTest, HeadRequestReadsNoBody) {
  FakeHttpServer server;
  server.route("HEAD", "/file.png", Reply::text("0123456789", "image/png"));
  HttpClient client(direct());
  const auto response = send(client, HttpRequest::head(server.url("/file.png")));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.headers.get("Content-Type"), "image/png");
  EXPECT_EQ(response.headers.get("Content-Length"), "10");
  EXPECT_EQ(response.body, "");
  // The connection is still in step: a second request on it works.
  EXPECT_EQ(send(client, HttpRequest::head(server.url("/file.png"))).status, 200);
}

TEST(HttpClientTest, StatusErrorsCarryStatusHeadersAndBody) {
  FakeHttpServer server;
  server.route(
      "POST", "/v1/x",
      Reply::json(morv_core::Json{{"error", morv_core::Json{{"message", "slow down"},
                                                            {"code", "rate_limit_exceeded"}}}},
                  429)
          .header("Retry-After", "7"));
  server.route("GET", "/broken", Reply::text("upstream exploded", "text/plain", 502));
  HttpClient client(direct());

  auto request = HttpRequest::post_json(server.url("/v1/x?key=secret"), {});
  const auto response = send(client, request);
  EXPECT_EQ(response.status, 429);  // a status is a response until the caller asks
  try {
    response.raise_for_status();
    FAIL() << "no status error";
  } catch (const RawProviderError& error) {
    EXPECT_EQ(error.class_path(), "httpx.HTTPStatusError");
    EXPECT_EQ(error.status_code(), 429);
    EXPECT_EQ(error.code(), "rate_limit_exceeded");
    ASSERT_TRUE(error.body());
    EXPECT_EQ((*error.body())["error"]["message"], "slow down");
    EXPECT_EQ(error.info().headers.at("retry-after"), "7");
    const std::string message = error.what();
    EXPECT_EQ(message,
              "Client error '429 Too Many Requests' for url '" + server.url("/v1/x") + "'");
  }

  try {
    send(client, HttpRequest::get(server.url("/broken"))).raise_for_status();
    FAIL() << "no status error";
  } catch (const RawProviderError& error) {
    EXPECT_EQ(error.status_code(), 502);
    EXPECT_FALSE(error.body());
    EXPECT_EQ(error.body_text(), "upstream exploded");
    EXPECT_TRUE(std::string(error.what()).starts_with("Server error '502 Bad Gateway'"));
  }
}

TEST(HttpClientTest, PersistentClientReusesOneConnection) {
  FakeHttpServer server;
  server.route("POST", "/echo", Reply::json({{"ok", true}}));
  HttpClient client(direct());
  run([&]() -> awaitable<void> {
    for (int i = 0; i < 20; ++i) {
      morv_core::Json body = {{"i", i}};
      auto response = co_await client.send(HttpRequest::post_json(server.url("/echo"), body));
      EXPECT_EQ(response.status, 200);
    }
  }());
  EXPECT_EQ(server.request_count(), 20u);
  EXPECT_EQ(server.accept_count(), 1u);
  EXPECT_EQ(client.idle_connections(), 1u);
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.connection, 1u);
  }
}

// The client keeps the parse of the URLs it sent to lately; a kept one must
// never stand in for another text, across origins and after more URLs than it
// keeps have gone by, and a URL that does not parse fails every time.
TEST(HttpClientTest, EveryRequestGoesWhereItsOwnUrlSays) {
  FakeHttpServer first;
  FakeHttpServer second;
  HttpClient client(direct());
  std::vector<std::string> urls;
  for (int i = 0; i < 12; ++i) {
    const std::string path = "/p" + std::to_string(i);
    FakeHttpServer& server = i % 2 ? second : first;
    server.route("GET", path, Reply::json({{"path", path}}));
    urls.push_back(server.url(path));
  }
  run([&]() -> awaitable<void> {
    for (int pass = 0; pass < 3; ++pass) {
      for (std::size_t i = 0; i < urls.size(); ++i) {
        auto response = co_await client.send(HttpRequest::get(urls[i]));
        EXPECT_EQ(response.json()["path"], "/p" + std::to_string(i));
        EXPECT_EQ(response.url, urls[i]);
      }
    }
  }());
  EXPECT_EQ(first.request_count() + second.request_count(), 36u);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_THROW(send(client, HttpRequest::get("http://[::1")), morv_core::ValueError);
  }
}

TEST(HttpClientTest, ClosingTheClientClosesItsConnections) {
  FakeHttpServer server;
  server.route("GET", "/a", Reply::json({}));
  HttpClient client(direct());
  run([&]() -> awaitable<void> {
    co_await client.send(HttpRequest::get(server.url("/a")));
    EXPECT_EQ(client.idle_connections(), 1u);
    client.close();
    EXPECT_EQ(client.idle_connections(), 0u);
    EXPECT_TRUE(client.is_closed());
    EXPECT_THROW(co_await client.send(HttpRequest::get(server.url("/a"))), morv_core::RuntimeError);

    HttpClient first(direct());
    co_await first.send(HttpRequest::get(server.url("/a")));
    HttpClient second = std::move(first);  // the pool moves with the client
    EXPECT_EQ(second.idle_connections(), 1u);
    EXPECT_TRUE(first.is_closed());
    EXPECT_THROW(co_await first.send(HttpRequest::get(server.url("/a"))), morv_core::RuntimeError);
    co_await second.send(HttpRequest::get(server.url("/a")));
  }());
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(server.accept_count(), 2u);
}

TEST(HttpClientTest, EphemeralClientsOpenAConnectionPerCall) {
  FakeHttpServer server;
  server.route("GET", "/a", Reply::json({{"v", 1}}));
  run([&]() -> awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      auto response = co_await with_client(direct(), [&](HttpClient& client) {
        return client.send(HttpRequest::get(server.url("/a")));
      });
      EXPECT_EQ(response.json()["v"], 1);
    }
    co_await with_client(direct(), [&](HttpClient& client) -> awaitable<void> {
      co_await client.send(HttpRequest::get(server.url("/a")));
    });
  }());
  EXPECT_EQ(server.accept_count(), 4u);
}

TEST(HttpClientTest, ConnectionsDoNotOutliveTheirIoContext) {
  FakeHttpServer server;
  server.route("GET", "/a", Reply::json({}));
  HttpClient client(direct());
  // Each run has its own io_context; the pooled connection of the first dies with it.
  EXPECT_EQ(send(client, HttpRequest::get(server.url("/a"))).status, 200);
  EXPECT_EQ(send(client, HttpRequest::get(server.url("/a"))).status, 200);
  EXPECT_EQ(server.accept_count(), 2u);
}

TEST(HttpClientTest, APeerClosedIdleConnectionIsReplaced) {
  FakeHttpServer server;
  server.route("GET", "/a", Reply::json({{"n", 1}}).then_drop());
  HttpClient client(direct());
  run([&]() -> awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      auto response = co_await client.send(HttpRequest::get(server.url("/a")));
      EXPECT_EQ(response.json()["n"], 1);
    }
  }());
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(server.accept_count(), 3u);
}

TEST(HttpClientTest, ScriptedStatusSequencesArriveInOrder) {
  FakeHttpServer server;
  server.route("GET", "/flaky",
               {Reply::with_status(503), Reply::with_status(500), Reply::json({})});
  HttpClient client(direct());
  std::vector<int> statuses;
  for (int i = 0; i < 4; ++i) {
    statuses.push_back(send(client, HttpRequest::get(server.url("/flaky"))).status);
  }
  EXPECT_EQ(statuses, (std::vector<int>{503, 500, 200, 200}));
}

TEST(HttpClientTest, RedirectsAreNotFollowedUnlessAsked) {
  FakeHttpServer server;
  server.route("HEAD", "/old", Reply::redirect(302, "/new").header("Content-Type", "text/html"));
  server.route("HEAD", "/new", Reply::text("", "image/png"));
  HttpClient client(direct());
  const auto response = send(client, HttpRequest::head(server.url("/old")));
  EXPECT_EQ(response.status, 302);
  EXPECT_EQ(response.headers.get("location"), "/new");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClientTest, FollowedRedirectsRunTheCheckOnEveryHop) {
  FakeHttpServer server;
  server.route("GET", "/a", Reply::redirect(301, "/b"));
  server.route("GET", "/b", Reply::redirect(307, server.url("/c?x=1")));
  server.route("GET", "/c", Reply::text("final", "text/plain"));
  HttpClient client(direct());

  std::vector<std::string> checked;
  auto request = HttpRequest::get(server.url("/a"));
  request.follow_redirects = true;
  request.redirect_check = [&](const std::string& url) { checked.push_back(url); };
  const auto response = send(client, request);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "final");
  EXPECT_EQ(response.url, server.url("/c?x=1"));
  EXPECT_EQ(checked, (std::vector<std::string>{server.url("/b"), server.url("/c?x=1")}));
  EXPECT_EQ(server.accept_count(),
            1u);  // small redirect bodies are drained and the connection reused
}

TEST(HttpClientTest, ARefusedHopStopsBeforeItIsRequested) {
  FakeHttpServer server;
  server.route("GET", "/a", Reply::redirect(302, "http://169.254.169.254/latest/meta-data"));
  HttpClient client(direct());
  auto request = HttpRequest::get(server.url("/a"));
  request.follow_redirects = true;
  request.redirect_check = [](const std::string& url) {
    throw morv_core::ValueError("Invalid or unsafe URL: " + url);
  };
  EXPECT_THROW(send(client, request), morv_core::ValueError);
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClientTest, RedirectRulesForMethodsLimitsAndCredentials) {
  FakeHttpServer server;
  FakeHttpServer other;
  server.route("POST", "/form", Reply::redirect(303, "/result"));
  server.route("GET", "/result", Reply::json({{"done", true}}));
  server.route("POST", "/keep", Reply::redirect(308, "/kept"));
  server.route("POST", "/kept", Reply::json({}));
  server.route("GET", "/loop", Reply::redirect(302, "/loop"));
  server.route("GET", "/away", Reply::redirect(302, other.url("/landing")));
  other.route("GET", "/landing", Reply::json({}));
  HttpClient client(direct());

  auto post = HttpRequest::post_json(server.url("/form"), {{"a", 1}});
  post.follow_redirects = true;
  EXPECT_EQ(send(client, post).json()["done"], true);
  EXPECT_EQ(server.last_request().method, "GET");
  EXPECT_EQ(server.last_request().body, "");
  EXPECT_FALSE(server.last_request().header("content-type"));

  auto keep = HttpRequest::post_json(server.url("/keep"), {{"a", 1}});
  keep.follow_redirects = true;
  send(client, keep);
  EXPECT_EQ(server.last_request().method, "POST");
  EXPECT_EQ(server.last_request().body, R"({"a":1})");

  auto loop = HttpRequest::get(server.url("/loop"));
  loop.follow_redirects = true;
  loop.max_redirects = 3;
  EXPECT_EQ(raised([&] { send(client, loop); }), "httpx.TooManyRedirects");
  EXPECT_EQ(server.requests().back().path, "/loop");

  auto away = HttpRequest::get(server.url("/away"));
  away.follow_redirects = true;
  away.headers.add("Authorization", "Bearer secret");
  send(client, away);
  EXPECT_EQ(server.last_request().header("authorization"), "Bearer secret");
  EXPECT_FALSE(other.last_request().header("authorization"));
}

TEST(HttpClientTest, BadInputFailsBeforeAnyIo) {
  FakeHttpServer server;
  HttpClient client(direct());
  EXPECT_THROW(send(client, HttpRequest::get("not a url")), morv_core::ValueError);
  EXPECT_THROW(send(client, HttpRequest::get("file:///etc/passwd")), morv_core::ValueError);
  auto injected = HttpRequest::get(server.url("/x"));
  injected.headers.add("X-Key", "v\r\nX-Evil: 1");
  EXPECT_THROW(send(client, injected), morv_core::ValueError);
  auto bad_name = HttpRequest::get(server.url("/x"));
  bad_name.headers.add("Bad Name", "v");
  EXPECT_THROW(send(client, bad_name), morv_core::ValueError);
  EXPECT_EQ(server.accept_count(), 0u);
}

TEST(HttpClientTest, InterimResponsesAreSkipped) {
  FakeHttpServer server;
  server.route("POST", "/upload",
               Reply::raw_bytes("HTTP/1.1 100 Continue\r\n\r\n"
                                "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"));
  HttpClient client(direct());
  const auto response = send(client, HttpRequest::post_json(server.url("/upload"), {}));
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "ok");
}

TEST(HttpClientTest, AJsonBodyThatCannotBeEncodedIsAValueError) {
  FakeHttpServer server;
  HttpClient client(direct());
  const morv_core::Json body = {{"text", std::string("\xff\xfe")}};
  EXPECT_THROW(send(client, HttpRequest::post_json(server.url("/x"), body)), morv_core::ValueError);
  EXPECT_EQ(server.accept_count(), 0u);
}

TEST(HttpClientTest, TransportFailuresCarryTheirClassPaths) {
  FakeHttpServer server;
  server.route("GET", "/hang", Reply::hang());
  server.route("GET", "/close", Reply::close_connection());
  server.route("GET", "/reset", Reply::reset_connection());
  server.route("GET", "/garbage", Reply::raw_bytes("NOT HTTP AT ALL\r\n\r\n"));
  server.route("GET", "/short",
               Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this"));

  // A port that nothing listens on: bind one, note it, close it.
  std::uint16_t closed_port;
  {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(context,
                                            {boost::asio::ip::make_address("127.0.0.1"), 0});
    closed_port = acceptor.local_endpoint().port();
  }
  // A listener that never accepts: TCP connects, a TLS handshake never completes.
  boost::asio::io_context silent_context;
  boost::asio::ip::tcp::acceptor silent(silent_context,
                                        {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto silent_port = silent.local_endpoint().port();

  auto options = direct();
  options.timeout = 200ms;
  HttpClient client(options);
  auto get = [&](std::string url) {
    return [&client, url] { send(client, HttpRequest::get(url)); };
  };

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://127.0.0.1:" + std::to_string(closed_port) + "/", "httpx.ConnectError"},
      {"https://127.0.0.1:" + std::to_string(silent_port) + "/", "httpx.ConnectTimeout"},
      {server.url("/hang"), "httpx.ReadTimeout"},
      {server.url("/close"), "httpx.RemoteProtocolError"},
      {server.url("/reset"), "httpx.ReadError"},
      {server.url("/garbage"), "httpx.RemoteProtocolError"},
      {server.url("/short"), "httpx.RemoteProtocolError"},
  };
  for (const auto& [url, class_path] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(raised(get(url)), class_path);
  }
}

TEST(HttpClientTest, TransportErrorsDoNotLeakQueryOrCredentials) {
  FakeHttpServer server;
  server.route("GET", "/close", Reply::close_connection());
  HttpClient client(direct());
  try {
    send(client, HttpRequest::get("http://user:hunter2@127.0.0.1:" + std::to_string(server.port()) +
                                  "/close?key=sk-secret"));
    FAIL() << "no error";
  } catch (const RawProviderError& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.find("hunter2"), std::string::npos);
    EXPECT_EQ(message.find("sk-secret"), std::string::npos);
  }
  // The user information became Basic credentials on the wire.
  EXPECT_EQ(server.last_request().header("authorization"),
            "Basic " + morv_core::base64_encode("user:hunter2"));
}

TEST(HttpClientTest, ConcurrentRequestsOnOneClient) {
  FakeHttpServer server;
  server.route("POST", "/echo", [](const morv_test::RecordedRequest& request) {
    return Reply::json(request.json());
  });
  HttpClient client(direct());
  std::vector<int> seen(16, -1);
  boost::asio::io_context context;
  for (int i = 0; i < 16; ++i) {
    boost::asio::co_spawn(
        context,
        [&, i]() -> awaitable<void> {
          morv_core::Json body = {{"i", i}};
          auto response = co_await client.send(HttpRequest::post_json(server.url("/echo"), body));
          seen[i] = response.json()["i"].get<int>();
        },
        [](std::exception_ptr error) {
          if (error)
            std::rethrow_exception(error);
        });
  }
  context.run();
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(seen[i], i);
  }
  EXPECT_EQ(server.request_count(), 16u);
  EXPECT_LE(client.idle_connections(), 16u);
}

}  // namespace
}  // namespace platform::http
