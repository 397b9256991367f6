/*
 * Hands out an access token and renews it on demand from long-lived secrets. A call to
 * get_access_token takes the instance lock, asks is_expiring whether the held token will do, and
 * otherwise runs refresh_access_token, which posts the secrets as a form and stores the token with
 * an absolute expiry time. Clock, endpoint and time limit come from virtual methods, so a subclass
 * can replace them without touching the refresh logic. Unusable answers become a ValueError that
 * carries the underlying error nested inside it.
 */
#include "morv_inference/schema/credentials.hpp"

#include <exception>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/retry.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/transport_error.hpp"

namespace morv_inference::schema {
namespace {

using morv_core::Json;
using morv_core::SecretString;

constexpr std::string_view kWhitespace = " \t\n\r\f\v";

// Text made up of whitespace gives an empty string, which lets the refresh error say "No response
// body" instead. Inner whitespace stays: for " a b\n" first is 1 and the last match is 3, so the
// length is 3 - 1 + 1 = 3 and the result is "a b".
std::string trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kWhitespace);
  if (first == std::string_view::npos) {
    return {};
  }
  return std::string(text.substr(first, text.find_last_not_of(kWhitespace) - first + 1));
}

// The messages name the field but not its value, so a malformed secret does not end up in an error
// text.
SecretString secret_field(const Json& data, const char* field) {
  auto it = data.find(field);
  if (it == data.end()) {
    throw morv_core::ValueError(std::string("OAuthCredentials.") + field + ": field required");
  }
  if (!it->is_string()) {
    throw morv_core::ValueError(std::string("OAuthCredentials.") + field +
                                ": input should be a valid string");
  }
  return SecretString(it->get<std::string>());
}

// Raises the refresh error with `cause` attached as its nested exception.
template <typename Cause>
[[noreturn]] void fail_with_cause(const std::string& message, Cause cause) {
  // std::throw_with_nested captures the exception being handled at that moment, so the cause has
  // to be thrown and caught first. Called outside a handler, it would attach nothing.
  try {
    throw cause;
  } catch (...) {
    std::throw_with_nested(morv_core::ValueError(message));
  }
}

}  // namespace

OAuthCredentials::OAuthCredentials(SecretString client_id, SecretString client_secret,
                                   SecretString refresh_token)
    : client_id(std::move(client_id)),
      client_secret(std::move(client_secret)),
      refresh_token(std::move(refresh_token)) {}

std::shared_ptr<OAuthCredentials> OAuthCredentials::create(SecretString client_id,
                                                           SecretString client_secret,
                                                           SecretString refresh_token) {
  // The constructor is protected, which std::make_shared cannot reach; a plain new inside this
  // static member can.
  return std::shared_ptr<OAuthCredentials>(new OAuthCredentials(
      std::move(client_id), std::move(client_secret), std::move(refresh_token)));
}

std::shared_ptr<OAuthCredentials> OAuthCredentials::from_json(const Json& data) {
  if (!data.is_object()) {
    throw morv_core::ValueError("OAuthCredentials: input should be a valid dictionary");
  }
  // C++ leaves the evaluation order of these arguments open, so with several bad fields any one of
  // them may be the one reported.
  return create(secret_field(data, "client_id"), secret_field(data, "client_secret"),
                secret_field(data, "refresh_token"));
}

boost::asio::awaitable<SecretString> OAuthCredentials::get_access_token() {
  // Held across the suspension below and released when the coroutine ends, by return or by
  // exception. The check must stay after this line: a waiter then sees the token stored by the
  // caller before it and skips its own request.
  auto lock = co_await refresh_lock_.scoped_lock();
  if (!access_token_ || is_expiring()) {
    co_await refresh_access_token();
  }
  // A refresh either stores a token or throws, so the optional holds a value here.
  co_return *access_token_;
}

bool OAuthCredentials::is_expiring() const {
  if (!expires_at_) {
    return true;
  }
  // With an expiry of 1000 and the buffer of 300, a clock at 700 gives 1000 > 1000, so the token
  // is still used; just past 700 it counts as expiring.
  return now() + EXPIRES_IN_BUFFER > *expires_at_;
}

boost::asio::awaitable<void> OAuthCredentials::refresh_access_token() {
  auto request = platform::http::HttpRequest::post_form(token_url(),
                                                        {{"client_id", client_id.reveal()},
                                                         {"client_secret", client_secret.reveal()},
                                                         {"refresh_token", refresh_token.reveal()},
                                                         {"grant_type", "refresh_token"}});
  // One deadline for the whole request: per-step bounds would not stop an
  // endpoint that trickles its answer.
  platform::http::ClientOptions options;
  options.timeout = std::nullopt;
  // Converting to fractional seconds keeps parts of a second: an override returning 1500 ms
  // becomes 1.5, and the default becomes 30.0.
  const auto deadline = morv_core::RetryConfig::with_timeout(
      std::chrono::duration<double>(token_request_timeout()).count());
  // The lambda borrows request and deadline from this coroutine's frame, which stays alive while
  // it is suspended on the await.
  platform::http::HttpResponse response = co_await platform::http::with_client(
      std::move(options),
      [&request, &deadline](platform::http::HttpClient& client)
          -> boost::asio::awaitable<platform::http::HttpResponse> {
        co_return co_await morv_core::retry([&client, &request] { return client.send(request); },
                                            deadline);
      });

  if (!response.is_success()) {
    std::string body = trimmed(response.body);
    fail_with_cause("Failed to refresh access token (status " + std::to_string(response.status) +
                        "): " + (body.empty() ? "No response body" : body),
                    platform::http::status_error(response));
  }

  Json payload;
  try {
    payload = response.json();
  } catch (const morv_core::JSONDecodeError& error) {
    fail_with_cause(std::string("Failed to refresh access token: ") + error.what(), error);
  }
  // Returns a reference into payload, so payload must stay unchanged while token and expires_in
  // are in use.
  auto member = [&](const char* name) -> const Json& {
    if (!payload.is_object()) {
      fail_with_cause("Failed to refresh access token: the token response is not an object",
                      morv_core::TypeError("the token response is not an object"));
    }
    auto it = payload.find(name);
    if (it == payload.end()) {
      fail_with_cause(std::string("Failed to refresh access token: '") + name + "'",
                      morv_core::KeyError(std::string("'") + name + "'"));
    }
    return *it;
  };

  const Json& token = member("access_token");
  if (!token.is_string()) {
    fail_with_cause("Failed to refresh access token: 'access_token' is not a string",
                    morv_core::TypeError("'access_token' is not a string"));
  }
  // Stored before expires_in is checked. If that check throws, expires_at_ keeps its old value,
  // unset or the one that led to this refresh, so the next call refreshes again.
  access_token_ = SecretString(token.get<std::string>());

  const Json& expires_in = member("expires_in");
  if (!expires_in.is_number() || expires_in.is_boolean()) {
    fail_with_cause("Failed to refresh access token: 'expires_in' is not a number",
                    morv_core::TypeError("'expires_in' is not a number"));
  }
  // Turns a lifetime into a point in time: 3600 received at clock 1000 gives 4600, and the token
  // is renewed once the clock passes 4300. A lifetime below the buffer still serves the current
  // call, but the next one refreshes again.
  expires_at_ = now() + expires_in.get<double>();
}

double OAuthCredentials::now() const {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string OAuthCredentials::token_url() const {
  return std::string(GOOGLE_OAUTH_TOKEN_URL);
}

// The result cannot restore credentials: from_json would take the masks themselves as the secrets.
// The access token and its expiry are left out.
Json OAuthCredentials::to_json() const {
  Json data = Json::object();
  data["client_id"] = client_id.masked();
  data["client_secret"] = client_secret.masked();
  data["refresh_token"] = refresh_token.masked();
  return data;
}

std::string OAuthCredentials::repr() const {
  auto field = [](const SecretString& secret) { return "SecretStr('" + secret.masked() + "')"; };
  return "OAuthCredentials(client_id=" + field(client_id) +
         ", client_secret=" + field(client_secret) + ", refresh_token=" + field(refresh_token) +
         ")";
}

}  // namespace morv_inference::schema
