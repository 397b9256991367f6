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

  // Where a request's first hop goes: `url` with `query` appended, parsed,
  // with its proxy, origin and pool key, remembered for the last few URLs
  // and queries. A provider client sends to the same few URLs all its life,
  // and working one out (its query encoded, the text parsed) costs more than
  // writing the request head. What is remembered derives from the URL and
  // query and from settings a client never changes (its proxy and address
  // policy). A URL that does not parse is not remembered, so it raises every
  // time.
  std::shared_ptr<const RequestTarget> first_target(const std::string& url,
                                                    const QueryParams& query) {
    std::lock_guard lock(target_mutex);
    for (const auto& known : first_targets) {
      if (known.url == url && known.query == query) {
        return known.target;
      }
    }
    Url parsed = Url::parse(query.empty() ? url : append_query(url, query));
    auto via = proxy.proxy_for(parsed);
    auto target = std::make_shared<const RequestTarget>(std::move(parsed), std::move(via),
                                                        &options.address_policy);
    KnownTarget entry{url, query, target};
    if (first_targets.size() < kFirstTargets) {
      first_targets.push_back(std::move(entry));
    } else {
      first_targets[next_target_slot] = std::move(entry);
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
  struct KnownTarget {
    std::string url;
    QueryParams query;
    std::shared_ptr<const RequestTarget> target;
  };
  std::vector<KnownTarget> first_targets;
  std::size_t next_target_slot = 0;
};

}  // namespace platform::http::internal
