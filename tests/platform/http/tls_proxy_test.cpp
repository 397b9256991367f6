#include <gtest/gtest.h>

#include "morv_core/base64.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/sse.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/support/connect_proxy.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/run.hpp"

namespace platform::http {
namespace {

using boost::asio::awaitable;
using morv_test::ConnectProxy;
using morv_test::FakeHttpServer;
using morv_test::Reply;
using morv_test::run;

ClientOptions trusting(const FakeHttpServer& server) {
  ClientOptions options;
  options.trust_env = false;
  options.tls.extra_ca_pem = {server.certificate_pem()};
  return options;
}

// The RawProviderError `work` raises, or an empty one.
template <typename Work>
RawProviderErrorInfo failure(Work work) {
  try {
    work();
  } catch (const RawProviderError& error) {
    return error.info();
  }
  return {};
}

FakeHttpServer::Options tls_for(std::vector<std::string> hosts) {
  FakeHttpServer::Options options;
  options.tls = true;
  options.certificate_hosts = std::move(hosts);
  return options;
}

TEST(TlsTest, ASelfSignedCertificateFailsUnlessTrusted) {
  FakeHttpServer server(tls_for({"127.0.0.1", "localhost"}));
  server.route("GET", "/v1/models", Reply::json({{"data", morv_core::Json::array()}}));

  ClientOptions untrusted;
  untrusted.trust_env = false;
  HttpClient plain(untrusted);
  const auto error = failure([&] { run(plain.send(HttpRequest::get(server.url("/v1/models")))); });
  EXPECT_EQ(error.class_path, "httpx.ConnectError");
  EXPECT_NE(error.message.find("certificate verify failed"), std::string::npos) << error.message;
  EXPECT_EQ(server.request_count(), 0u);

  HttpClient client(trusting(server));
  const auto response = run(client.send(HttpRequest::get(server.url("/v1/models"))));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.json()["data"], morv_core::Json::array());
}

TEST(TlsTest, TheHostNameMustMatchTheCertificate) {
  FakeHttpServer server(tls_for({"api.example.test"}));
  server.route("GET", "/", Reply::json({}));
  HttpClient client(trusting(server));
  const auto error = failure([&] { run(client.send(HttpRequest::get(server.url("/")))); });
  EXPECT_EQ(error.class_path, "httpx.ConnectError");
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(TlsTest, SendsSniForNamesAndReusesConnections) {
  FakeHttpServer server(tls_for({"localhost", "127.0.0.1"}));
  server.route("POST", "/echo", Reply::json({{"ok", true}}));
  HttpClient client(trusting(server));
  const std::string by_name = "https://localhost:" + std::to_string(server.port()) + "/echo";
  run([&]() -> awaitable<void> {
    for (int i = 0; i < 5; ++i) {
      auto response = co_await client.send(HttpRequest::post_json(by_name, morv_core::Json()));
      EXPECT_EQ(response.status, 200);
    }
  }());
  EXPECT_EQ(server.accept_count(), 1u);
  EXPECT_EQ(server.last_request().tls_server_name, "localhost");

  run(client.send(HttpRequest::post_json(server.url("/echo"), {})));
  EXPECT_EQ(server.last_request().tls_server_name, "");  // no SNI for an IP address
}

TEST(TlsTest, ACutStreamOverTlsStillRaises) {
  FakeHttpServer server(tls_for({"127.0.0.1"}));
  server.route("GET", "/sse", Reply::sse({"data: one\n\n", "data: tw"}).cut());
  HttpClient client(trusting(server));
  std::string class_path;
  run([&]() -> awaitable<void> {
    SseStream events((co_await client.open_stream(HttpRequest::get(server.url("/sse")))).body);
    EXPECT_EQ((co_await events.next())->data, "one");
    try {
      co_await events.next();
    } catch (const RawProviderError& error) {
      class_path = error.class_path();
    }
  }());
  EXPECT_EQ(class_path, "httpx.RemoteProtocolError");
}

TEST(ProxyTest, HttpsGoesThroughACONNECTTunnel) {
  FakeHttpServer server(tls_for({"127.0.0.1"}));
  server.route("POST", "/v1/responses", Reply::json({{"id", "r"}}));
  ConnectProxy proxy;
  auto options = trusting(server);
  options.proxy = ProxySettings().set_https_proxy(proxy.url());
  HttpClient client(options);
  run([&]() -> awaitable<void> {
    for (int i = 0; i < 3; ++i) {
      auto response = co_await client.send(
          HttpRequest::post_json(server.url("/v1/responses"), morv_core::Json()));
      EXPECT_EQ(response.json()["id"], "r");
    }
  }());
  const auto target = "127.0.0.1:" + std::to_string(server.port());
  EXPECT_EQ(proxy.tunnels(), std::vector<std::string>{target});  // one tunnel, kept alive
  EXPECT_EQ(server.request_count(), 3u);
  EXPECT_EQ(server.last_request().target, "/v1/responses");  // the tunnel carries origin-form
}

TEST(ProxyTest, ProxyCredentialsAndRefusals) {
  FakeHttpServer server(tls_for({"127.0.0.1"}));
  server.route("GET", "/", Reply::json({}));
  ConnectProxy::Options guarded;
  guarded.required_authorization = "Basic " + morv_core::base64_encode("alice:s3cret");
  ConnectProxy proxy(guarded);

  auto with_credentials = trusting(server);
  with_credentials.proxy = ProxySettings().set_https_proxy("http://alice:s3cret@127.0.0.1:" +
                                                           std::to_string(proxy.port()));
  HttpClient client(with_credentials);
  EXPECT_EQ(run(client.send(HttpRequest::get(server.url("/")))).status, 200);

  auto without = trusting(server);
  without.proxy = ProxySettings().set_https_proxy(proxy.url());
  HttpClient refused(without);
  const auto error = failure([&] { run(refused.send(HttpRequest::get(server.url("/")))); });
  EXPECT_EQ(error.class_path, "httpx.ProxyError");
  EXPECT_EQ(error.message.find("s3cret"), std::string::npos);
  EXPECT_EQ(proxy.authorizations(),
            (std::vector<std::string>{"Basic " + morv_core::base64_encode("alice:s3cret"), ""}));

  auto unreachable = trusting(server);
  unreachable.proxy = ProxySettings().set_https_proxy("http://127.0.0.1:1");
  HttpClient nowhere(unreachable);
  EXPECT_EQ(failure([&] { run(nowhere.send(HttpRequest::get(server.url("/")))); }).class_path,
            "httpx.ProxyError");
}

TEST(ProxyTest, PlainHttpIsForwardedAndNoProxyGoesDirect) {
  FakeHttpServer origin;
  origin.route("GET", "/direct", Reply::json({{"via", "origin"}}));
  FakeHttpServer forward_proxy;  // a forwarding proxy sees the absolute URL as target
  forward_proxy.route("GET", "/thing", Reply::json({{"via", "proxy"}}));

  ClientOptions options;
  options.trust_env = false;
  options.proxy =
      ProxySettings()
          .set_http_proxy("http://u:p@127.0.0.1:" + std::to_string(forward_proxy.port()))
          .set_no_proxy("127.0.0.1:" + std::to_string(origin.port()));
  HttpClient client(options);

  auto proxied = run(client.send(HttpRequest::get("http://service.example.test/thing?q=1")));
  EXPECT_EQ(proxied.json()["via"], "proxy");
  const auto seen = forward_proxy.last_request();
  EXPECT_EQ(seen.target, "http://service.example.test/thing?q=1");
  EXPECT_EQ(seen.header("host"), "service.example.test");
  EXPECT_EQ(seen.header("proxy-authorization"), "Basic " + morv_core::base64_encode("u:p"));

  auto direct = run(client.send(HttpRequest::get(origin.url("/direct"))));
  EXPECT_EQ(direct.json()["via"], "origin");
  EXPECT_FALSE(origin.last_request().header("proxy-authorization"));
}

}  // namespace
}  // namespace platform::http
