/*
 * Maps gateway settings to the options of an OpenAI client. The extra arguments are checked and
 * parsed first, then the settings' own values are written over the result, and the gateway's
 * headers are added last. That order decides which value wins when both name the same thing.
 */
#include "morv_inference/lm_invoker/internal/portkey/client.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"
#include "morv_inference/lm_invoker/wire/portkey.hpp"

namespace morv_inference::lm_invoker::internal::portkey {

using morv_core::Json;
using Header = wire::portkey::Header;

platform::openai::ClientOptions client_options(const GatewaySettings& settings) {
  Json extra = Json::object();
  // Extra arguments that are not an object count as none given.
  if (settings.extra.is_object()) {
    for (const auto& [name, value] : settings.extra.items()) {
      if (name != "base_url" && name != "default_headers") {
        throw morv_core::TypeError("AsyncPortkey.__init__() got an unexpected keyword argument '" +
                                   name + "'");
      }
      extra[name] = value;
    }
  }
  platform::openai::ClientOptions options = platform::openai::ClientOptions::from_json(extra);
  // The default address fills in only when the extra arguments set none.
  if (!options.base_url) {
    options.base_url = std::string(wire::portkey::DEFAULT_BASE_URL);
  }
  options.timeout = settings.request_timeout;
  options.http_client = settings.http_client;
  // The provider's key, when there is one, is the request's Authorization;
  // an empty key sends none and reads no OpenAI variable.
  options.api_key = settings.authorization.value_or(morv_core::SecretString());

  std::optional<morv_core::SecretString> gateway_key = settings.api_key;
  // Tests for presence, not for text: a key given in the settings, even an empty one, keeps the
  // environment from being read.
  if (!gateway_key) {
    if (auto value = morv_inference::internal::environment_value("PORTKEY_API_KEY")) {
      gateway_key = morv_core::SecretString(std::move(*value));
    }
  }
  // A reference into `options`, which already holds the caller's default headers, so each `set`
  // below acts on those.
  auto& headers = options.default_headers;
  if (gateway_key) {
    headers.set(std::string(Header::API_KEY), gateway_key->reveal());
  }
  if (settings.config) {
    headers.set(std::string(Header::CONFIG), settings.config->reveal());
  }
  if (settings.provider) {
    headers.set(std::string(Header::PROVIDER), *settings.provider);
  }
  if (settings.custom_host) {
    headers.set(std::string(Header::CUSTOM_HOST), *settings.custom_host);
  }
  // Tests whether a choice was made, not what it is: false is sent as "false", and an unset value
  // sends no header.
  if (settings.strict_open_ai_compliance) {
    headers.set(std::string(Header::STRICT_OPEN_AI_COMPLIANCE),
                *settings.strict_open_ai_compliance ? "true" : "false");
  }
  return options;
}

}  // namespace morv_inference::lm_invoker::internal::portkey
