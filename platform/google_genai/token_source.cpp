#include "platform/google_genai/token_source.hpp"

#include <algorithm>
#include <boost/asio/use_awaitable.hpp>

#include "morv_core/json_depth.hpp"
#include "platform/google_genai/errors.hpp"
#include "platform/http/http_client.hpp"
#include "platform/provider/provider_exchange.hpp"

namespace platform::google_genai {

ServiceAccountTokenSource::ServiceAccountTokenSource(ServiceAccountCredentials credentials,
                                                     std::shared_ptr<http::HttpClient> http,
                                                     TokenSourceOptions options)
    : credentials_(std::move(credentials)), http_(std::move(http)), options_(std::move(options)) {}

std::optional<morv_core::SecretString> ServiceAccountTokenSource::fresh_token() const {
  std::lock_guard guard(cache_mutex_);
  if (cached_ && options_.clock() + options_.refresh_margin < cached_->expiry) {
    return cached_->value;
  }
  return std::nullopt;
}

void ServiceAccountTokenSource::invalidate() {
  std::lock_guard guard(cache_mutex_);
  cached_.reset();
}

boost::asio::awaitable<morv_core::SecretString> ServiceAccountTokenSource::token() {
  if (auto token = fresh_token())
    co_return std::move(*token);
  morv_core::AsyncLock lock = co_await refresh_lock_.scoped_lock();
  // Whoever held the lock before us may have refreshed already.
  if (auto token = fresh_token())
    co_return std::move(*token);
  CachedToken fetched = co_await exchange();
  {
    std::lock_guard guard(cache_mutex_);
    cached_ = fetched;
  }
  // Handed out even when its whole life is inside the margin: it is the
  // newest the endpoint gives, and refusing it would only loop.
  co_return std::move(fetched.value);
}

boost::asio::awaitable<ServiceAccountTokenSource::CachedToken>
ServiceAccountTokenSource::exchange() {
  const auto now = options_.clock();
  AssertionClaims claims;
  claims.scope = options_.scope;
  claims.issued_at =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  http::HttpRequest request = http::HttpRequest::post_form(
      credentials_.token_uri, {{"grant_type", std::string(kJwtBearerGrantType)},
                               {"assertion", service_account_assertion(credentials_, claims)}});
  request.timeout = options_.timeout;
  const provider::ProviderErrors errors{&token_error};
  const http::HttpResponse response =
      co_await provider::send_checked(*http_, std::move(request), errors);

  morv_core::Json body;
  try {
    body = morv_core::parse_json(response.body);
  } catch (const std::exception&) {
    throw malformed_response_error("The token endpoint answered with a body that is not JSON.");
  }
  auto token = body.is_object() ? body.find("access_token") : body.end();
  if (token == body.end() || !token->is_string() || token->get<std::string>().empty()) {
    throw malformed_response_error("No access token in response.");
  }
  // Without a lifetime the token is taken to live as long as its assertion.
  // A given one is read as a number of whole seconds within a day: a huge or
  // negative value must neither overflow the clock nor keep a token forever.
  std::int64_t lifetime = kAssertionLifetimeSeconds;
  if (auto expires_in = body.find("expires_in");
      expires_in != body.end() && expires_in->is_number()) {
    const double seconds = expires_in->get<double>();
    lifetime = seconds > 0 ? static_cast<std::int64_t>(
                                 std::min(seconds, static_cast<double>(kMaxTokenLifetimeSeconds)))
                           : 0;
  }
  co_return CachedToken{morv_core::SecretString(token->get<std::string>()),
                        now + std::chrono::seconds(lifetime)};
}

}  // namespace platform::google_genai
