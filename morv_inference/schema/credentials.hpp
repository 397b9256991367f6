// Refresh-token credentials for MCP connectors.
//
// `OAuthCredentials` holds an OAuth 2.0 client id, client secret and refresh
// token, and hands out a current access token:
//
//   auto credentials = OAuthCredentials::create(id, secret, refresh_token);
//   morv_core::SecretString token = co_await credentials->get_access_token();
//
// It fetches a new token from Google's token endpoint (the refresh-token
// grant, form-encoded) when it holds none or when the one it holds expires
// within `EXPIRES_IN_BUFFER` seconds. One lock per instance covers the check
// and the whole refresh, so concurrent callers wait for the refresh in flight
// and share its token instead of sending their own. The token request is
// bounded as a whole by `TOKEN_REQUEST_TIMEOUT` (a `TimeoutError` when it
// passes), so neither a hung nor a trickling endpoint can hold the lock for
// ever. A failed refresh leaves the credentials usable; the next call
// tries again.
//
// The three secrets and the access token are `SecretString`s: they print as
// masks in every printed form and dump; only the refresh request and the
// provider request that carries the token reveal them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/async_sync.hpp"
#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"

namespace morv_inference::schema {

inline constexpr std::string_view GOOGLE_OAUTH_TOKEN_URL = "https://oauth2.googleapis.com/token";
// Seconds before its expiry at which a token already counts as expiring.
inline constexpr int EXPIRES_IN_BUFFER = 300;
inline constexpr std::chrono::seconds TOKEN_REQUEST_TIMEOUT{30};

class OAuthCredentials {
 public:
  static std::shared_ptr<OAuthCredentials> create(morv_core::SecretString client_id,
                                                  morv_core::SecretString client_secret,
                                                  morv_core::SecretString refresh_token);
  // From {"client_id", "client_secret", "refresh_token"} texts; other keys are
  // dropped. ValueError when a field is missing or not a text.
  static std::shared_ptr<OAuthCredentials> from_json(const morv_core::Json& data);

  virtual ~OAuthCredentials() = default;
  OAuthCredentials(const OAuthCredentials&) = delete;
  OAuthCredentials& operator=(const OAuthCredentials&) = delete;

  // The current access token, refreshed first when needed. A non-2xx answer
  // or an unusable body raises ValueError; transport failures pass through.
  boost::asio::awaitable<morv_core::SecretString> get_access_token();

  // Masks only: {"client_id": "**********", ...}.
  morv_core::Json to_json() const;
  std::string repr() const;

  // The fields; they may be reassigned.
  morv_core::SecretString client_id;
  morv_core::SecretString client_secret;
  morv_core::SecretString refresh_token;

 protected:
  OAuthCredentials(morv_core::SecretString client_id, morv_core::SecretString client_secret,
                   morv_core::SecretString refresh_token);

  // Whether the held token must be refreshed before use.
  bool is_expiring() const;
  // Fetches and stores a new token and its expiry time. Called under the lock.
  boost::asio::awaitable<void> refresh_access_token();

  // Wall-clock seconds since the epoch.
  virtual double now() const;
  // Where refreshes go.
  virtual std::string token_url() const;
  // Bounds the whole token request, however slowly the endpoint answers.
  virtual std::chrono::milliseconds token_request_timeout() const { return TOKEN_REQUEST_TIMEOUT; }

 private:
  std::optional<morv_core::SecretString> access_token_;
  std::optional<double> expires_at_;
  morv_core::AsyncMutex refresh_lock_;
};

}  // namespace morv_inference::schema
