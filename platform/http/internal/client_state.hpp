// What one `HttpClient` shares with the requests and streams it started:
// its options, its proxy settings, its connection pool and its TLS context,
// made on first use. Requests hold it by shared pointer, so a stream outlives
// a client that was moved from or destroyed.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/errors.hpp"
#include "platform/http/client_closed.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/internal/connection.hpp"
#include "platform/http/internal/request_message.hpp"
#include "platform/http/internal/tls_context.hpp"
#include "platform/http/proxy.hpp"
#include "platform/http/url.hpp"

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

  // Where a request's first hop goes: `text` parsed, with its proxy, origin
  // and pool key, remembered for the last few texts. A provider client sends
  // to the same few URLs all its life, and working one out costs more than
  // writing the request head. What is remembered derives from the text and
  // from settings a client never changes (its proxy and address policy). A
  // text that does not parse is not remembered, so it raises every time.
  std::shared_ptr<const RequestTarget> first_target(std::string_view text) {
    std::lock_guard lock(target_mutex);
    for (const auto& [known, target] : first_targets) {
      if (known == text) {
        return target;
      }
    }
    Url url = Url::parse(text);
    auto via = proxy.proxy_for(url);
    auto target = std::make_shared<const RequestTarget>(std::move(url), std::move(via),
                                                        &options.address_policy);
    if (first_targets.size() < kFirstTargets) {
      first_targets.emplace_back(std::string(text), target);
    } else {
      first_targets[next_target_slot] = {std::string(text), target};
      next_target_slot = (next_target_slot + 1) % kFirstTargets;
    }
    return target;
  }

  ClientOptions options;
  // Set once the default headers passed the request check.
  std::atomic<bool> default_headers_passed{false};
  ProxySettings proxy;
  std::shared_ptr<ConnectionPool> pool;
  std::mutex tls_mutex;
  std::shared_ptr<TlsContext> tls;

 private:
  static constexpr std::size_t kFirstTargets = 8;
  std::mutex target_mutex;
  std::vector<std::pair<std::string, std::shared_ptr<const RequestTarget>>> first_targets;
  std::size_t next_target_slot = 0;
};

}  // namespace platform::http::internal
