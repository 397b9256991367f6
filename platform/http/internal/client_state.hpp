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

  // `Url::parse(text)`, remembered for the last few texts: a provider client
  // sends to the same few URLs all its life, and parsing one costs more than
  // writing the request head. A text that does not parse is not remembered,
  // so it raises every time.
  Url parse_url(std::string_view text) {
    std::lock_guard lock(url_mutex);
    for (const auto& [known, url] : parsed_urls) {
      if (known == text) {
        return url;
      }
    }
    Url url = Url::parse(text);
    if (parsed_urls.size() < kParsedUrls) {
      parsed_urls.emplace_back(std::string(text), url);
    } else {
      parsed_urls[next_url_slot] = {std::string(text), url};
      next_url_slot = (next_url_slot + 1) % kParsedUrls;
    }
    return url;
  }

  ClientOptions options;
  // Set once the default headers passed the request check.
  std::atomic<bool> default_headers_passed{false};
  ProxySettings proxy;
  std::shared_ptr<ConnectionPool> pool;
  std::mutex tls_mutex;
  std::shared_ptr<TlsContext> tls;

 private:
  static constexpr std::size_t kParsedUrls = 8;
  std::mutex url_mutex;
  std::vector<std::pair<std::string, Url>> parsed_urls;
  std::size_t next_url_slot = 0;
};

}  // namespace platform::http::internal
