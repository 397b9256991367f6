// A loopback proxy that opens CONNECT tunnels, for proxy tests.
//
//   morv_test::ConnectProxy proxy;                     // 127.0.0.1, ephemeral port
//   options.proxy = ProxySettings().set_https_proxy(proxy.url());
//   ... an https request through it ...
//   EXPECT_EQ(proxy.tunnels(), {"127.0.0.1:<port>"});
//
// It answers "CONNECT host:port" with 200 and relays bytes both ways until
// either side closes. It records every CONNECT target and its
// Proxy-Authorization header, can demand a given Proxy-Authorization (407
// otherwise), and can refuse every tunnel (403). It runs on its own thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morv_test {

class ConnectProxy {
 public:
  struct Options {
    std::optional<std::string> required_authorization;
    bool refuse = false;
  };

  ConnectProxy();
  explicit ConnectProxy(Options options);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string url() const;

  // The "host:port" of every CONNECT request, in order.
  std::vector<std::string> tunnels() const;
  // The Proxy-Authorization of every CONNECT request ("" when absent).
  std::vector<std::string> authorizations() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace morv_test
