// The Portkey gateway client: the OpenAI client pointed at the gateway, with
// the gateway's authentication in its headers.
//
//   GatewaySettings settings;
//   settings.api_key = morv_core::SecretString("pk-...");      // x-portkey-api-key
//   settings.provider = "openai";                              // x-portkey-provider
//   settings.config = morv_core::SecretString("pc-...");       // x-portkey-config
//   settings.authorization = morv_core::SecretString("sk-..."); // Authorization: Bearer sk-...
//   auto client = std::make_shared<platform::openai::AsyncOpenAI>(client_options(settings));
//
// Without a gateway key the PORTKEY_API_KEY variable is read; without one
// there either, no key header is sent (a self-hosted gateway needs none).
// `extra` holds further client arguments: "base_url" (a self-hosted gateway)
// and "default_headers"; the gateway's own headers win over the latter.
//
// Throws `morv_core::TypeError` for another name in `extra` or a value of the
// wrong kind.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "platform/openai/client.hpp"

namespace morv_inference::lm_invoker::internal::portkey {

struct GatewaySettings {
  std::optional<morv_core::SecretString> api_key;
  std::optional<morv_core::SecretString> authorization;
  // A config id or config text, which may hold provider keys.
  std::optional<morv_core::SecretString> config;
  std::optional<std::string> provider;
  std::optional<std::string> custom_host;
  // Null: the gateway's default.
  std::optional<bool> strict_open_ai_compliance;
  std::chrono::milliseconds request_timeout{30000};
  morv_core::Json extra = morv_core::Json::object();
  std::shared_ptr<platform::http::HttpClient> http_client;
};

platform::openai::ClientOptions client_options(const GatewaySettings& settings);

}  // namespace morv_inference::lm_invoker::internal::portkey
