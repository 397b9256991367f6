#include <gtest/gtest.h>

#include "platform/http/http_client.hpp"
#include "tests/support/connect_proxy.hpp"
#include "tests/support/direct_client.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"

namespace platform::http {
namespace {

using morv_test::direct;
using morv_test::FakeHttpServer;
using morv_test::raised;
using morv_test::raised_with_message;
using morv_test::Reply;
using morv_test::run;

ClientOptions with_policy(bool allow_loopback) {
  ClientOptions options = direct();
  options.address_policy = morv_core::UrlPolicy{.allow_loopback = allow_loopback};
  return options;
}

// A host name is judged by the addresses it resolves to, not by its text, so
// a public-looking name that points inside is refused before any byte leaves.
TEST(ConnectTest, TheAddressPolicyRefusesWhatAHostResolvesTo) {
  FakeHttpServer server;
  server.route("GET", "/x", Reply::json({}));
  const std::string port = std::to_string(server.port());
  HttpClient strict(with_policy(false));
  for (const std::string host : {"127.0.0.1", "localhost", "[::ffff:127.0.0.1]"}) {
    SCOPED_TRACE(host);
    const auto failure = raised_with_message(
        [&] { run(strict.send(HttpRequest::get("http://" + host + ":" + port + "/x"))); });
    EXPECT_TRUE(failure.starts_with("httpx.ConnectError: Connecting to http://")) << failure;
    EXPECT_NE(failure.find("is not allowed"), std::string::npos) << failure;
  }
  EXPECT_EQ(server.accept_count(), 0u);

  HttpClient loopback_allowed(with_policy(true));
  EXPECT_EQ(run(loopback_allowed.send(HttpRequest::get(server.url("/x")))).status, 200);
}

// Every redirect hop is checked again: an allowed first hop cannot lead to a
// private address.
TEST(ConnectTest, TheAddressPolicyAppliesAfterEachRedirect) {
  FakeHttpServer server;
  server.route("GET", "/to-private", Reply::redirect(302, "http://10.255.255.1:9/metadata"));
  server.route("GET", "/to-link-local",
               Reply::redirect(307, "http://169.254.169.254/latest/meta-data/"));
  HttpClient client(with_policy(true));
  for (const std::string path : {"/to-private", "/to-link-local"}) {
    SCOPED_TRACE(path);
    auto request = HttpRequest::get(server.url(path));
    request.follow_redirects = true;
    EXPECT_EQ(raised([&] { run(client.send(request)); }), "httpx.ConnectError");
  }
}

// A request may hold the hops a server chose to a policy its client does not
// have: the first URL is fetched as the client would, a redirect to an inside
// address is refused, and no connection opened unchecked serves a checked hop.
TEST(ConnectTest, ARedirectPolicyHoldsOnlyTheHopsAfterTheFirst) {
  FakeHttpServer server;
  server.route("GET", "/start", Reply::redirect(302, "/landing"));
  server.route("GET", "/landing", Reply::json({{"ok", true}}));
  const std::string port = std::to_string(server.port());
  server.route("GET", "/to-localhost",
               Reply::redirect(302, "http://localhost:" + port + "/landing"));
  ClientOptions options = direct();
  HttpClient client(options);

  auto request = HttpRequest::get(server.url("/to-localhost"));
  request.follow_redirects = true;
  request.redirect_address_policy = morv_core::UrlPolicy{};
  const auto failure = raised_with_message([&] { run(client.send(request)); });
  EXPECT_TRUE(failure.starts_with("httpx.ConnectError: ")) << failure;
  EXPECT_NE(failure.find("is not allowed"), std::string::npos) << failure;

  // Same origin, loopback allowed for the later hops: the pooled connection of
  // the first hop was opened unchecked, so the hop opens its own.
  HttpClient fresh(options);
  request = HttpRequest::get(server.url("/start"));
  request.follow_redirects = true;
  request.redirect_address_policy = morv_core::UrlPolicy{.allow_loopback = true};
  const auto accepted_before = server.accept_count();
  EXPECT_EQ(run(fresh.send(request)).json(), (morv_core::Json{{"ok", true}}));
  EXPECT_EQ(server.accept_count(), accepted_before + 2);
  for (const auto& seen : server.requests()) {
    EXPECT_TRUE(seen.path != "/landing" || seen.headers.get("host") != "localhost:" + port);
  }
}

// Speaking plain TCP to an https:// proxy would send its credentials in the clear.
TEST(ConnectTest, AnHttpsProxyIsRefusedBeforeAnyByteIsSent) {
  morv_test::ConnectProxy proxy;
  FakeHttpServer target;
  target.route("GET", "/x", Reply::json({}));
  ClientOptions options = direct();
  const std::string https_proxy = "https://user:secret@127.0.0.1:" + std::to_string(proxy.port());
  options.proxy = ProxySettings().set_https_proxy(https_proxy).set_http_proxy(https_proxy);
  HttpClient client(options);
  for (const auto& url : std::vector<std::string>{"https://example.com/x", target.url("/x")}) {
    SCOPED_TRACE(url);
    const auto failure = raised_with_message([&] { run(client.send(HttpRequest::get(url))); });
    EXPECT_TRUE(failure.starts_with("httpx.ProxyError: ")) << failure;
    EXPECT_EQ(failure.find("secret"), std::string::npos);
  }
  EXPECT_TRUE(proxy.tunnels().empty());
  EXPECT_EQ(target.accept_count(), 0u);
}

}  // namespace
}  // namespace platform::http
