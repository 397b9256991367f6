// Access tokens for a service account, fetched and cached for Vertex AI calls.
//
//   auto http = std::make_shared<platform::http::HttpClient>();
//   platform::google_genai::ServiceAccountTokenSource tokens(credentials, http);
//   morv_core::SecretString token = co_await tokens.token();
//   request.headers.set("Authorization", "Bearer " + token.reveal());
//
// `token()` returns the cached access token while it has more than
// `refresh_margin` left; otherwise it signs a fresh JWT-bearer assertion
// (jwt.hpp) and trades it at the credentials' `token_uri`. Concurrent calls
// share one exchange: the first takes the refresh lock, the others wait on it
// and reuse the token it fetched. The clock is passed in, so expiry is
// decided by the caller's notion of now.
//
// Throws: `platform::RawProviderError` for a refused exchange (errors.hpp's
// `token_error`), a response without an access token ("APIError"), or a
// transport failure ("httpx.*"); `morv_core::ValueError` for an unreadable
// private key. A failed exchange leaves nothing cached, so the next call tries
// again. No message or log line carries the key, the assertion or the token.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "morv_core/async_sync.hpp"
#include "morv_core/secret_string.hpp"
#include "platform/google_genai/credentials.hpp"
#include "platform/google_genai/jwt.hpp"

namespace platform::http {
class HttpClient;
}

namespace platform::google_genai {

inline constexpr std::string_view kJwtBearerGrantType =
    "urn:ietf:params:oauth:grant-type:jwt-bearer";

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The longest life the token endpoint's "expires_in" is taken at.
inline constexpr std::int64_t kMaxTokenLifetimeSeconds = 24 * 60 * 60;

struct TokenSourceOptions {
  std::string scope = std::string(kCloudPlatformScope);
  // A token with less than this left is refreshed before use, so a request
  // never leaves with a token that expires on its way.
  std::chrono::seconds refresh_margin{225};
  // Bounds each network step of the exchange.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  Clock clock = [] { return std::chrono::system_clock::now(); };
};

class ServiceAccountTokenSource {
 public:
  ServiceAccountTokenSource(ServiceAccountCredentials credentials,
                            std::shared_ptr<http::HttpClient> http,
                            TokenSourceOptions options = {});

  boost::asio::awaitable<morv_core::SecretString> token();

  // Forgets the cached token (after the API refused it, say).
  void invalidate();

  const ServiceAccountCredentials& credentials() const noexcept { return credentials_; }

 private:
  struct CachedToken {
    morv_core::SecretString value;
    std::chrono::system_clock::time_point expiry;
  };

  std::optional<morv_core::SecretString> fresh_token() const;
  boost::asio::awaitable<CachedToken> exchange();

  ServiceAccountCredentials credentials_;
  std::shared_ptr<http::HttpClient> http_;
  TokenSourceOptions options_;
  morv_core::AsyncMutex refresh_lock_;
  // Guards `cached_`: calls may run on several threads of one pool.
  mutable std::mutex cache_mutex_;
  std::optional<CachedToken> cached_;
};

}  // namespace platform::google_genai
