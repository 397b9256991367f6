// What one `HttpClient` shares with the requests and streams it started:
// its options, its proxy settings, its connection pool and its TLS context,
// made on first use. Requests hold it by shared pointer, so a stream outlives
// a client that was moved from or destroyed.
#pragma once

#include <memory>
#include <mutex>

#include "morv_core/errors.hpp"
#include "platform/http/client_closed.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/internal/connection.hpp"
#include "platform/http/internal/tls_context.hpp"
#include "platform/http/proxy.hpp"

namespace platform::http::internal {

struct ClientState {
  explicit ClientState(ClientOptions client_options)
      : options(std::move(client_options)),
        pool(
            std::make_shared<ConnectionPool>(options.max_idle_per_host, options.keepalive_expiry)) {
    if (options.proxy) {
      proxy = *options.proxy;
    } else if (options.trust_env) {
      proxy = ProxySettings::from_env();
    }
  }

  TlsContext& tls_context() {
    std::lock_guard lock(tls_mutex);
    if (!tls) {
      tls = TlsContext::create(options.tls);
    }
    return *tls;
  }

  void ensure_open() const {
    if (pool->closed()) {
      throw morv_core::RuntimeError(kClientClosedMessage);
    }
  }

  ClientOptions options;
  ProxySettings proxy;
  std::shared_ptr<ConnectionPool> pool;
  std::mutex tls_mutex;
  std::shared_ptr<TlsContext> tls;
};

}  // namespace platform::http::internal
