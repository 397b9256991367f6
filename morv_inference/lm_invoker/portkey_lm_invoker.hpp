// The language-model invoker for the Portkey AI gateway, one OpenAI-compatible
// Chat Completions interface in front of many providers.
//
//   PortkeyArgs args;
//   args.api_key = morv_core::SecretString("pk-...");   // the gateway key; none: PORTKEY_API_KEY
//   args.model_name = "@openai-custom/gpt-5-nano";      // a model-catalog entry
//   auto invoker = PortkeyLMInvoker::create(std::move(args));
//   LMOutput output = co_await invoker->invoke("Hi");
//
// Exactly one way of authenticating is taken, the first that applies:
//   1. `config`: a gateway config id (routing, fallbacks); the config may
//      pick the model, so without `model_name` the body names none;
//   2. (`custom_host` joins whichever of the next ones applies)
//   3. `model_name` "@<slug>/<model>": a model-catalog entry;
//   4. `provider` "@<slug>" with a plain model name: the same, split;
//   5. `provider` "openai" (any provider name) with `provider_api_key`.
// The deprecated `portkey_api_key` still names the gateway key. Thinking
// is sent as "thinking" {"type": "enabled", "budget_tokens": ...} (at least
// 1024, the default). The gateway's timeout is the retry policy's.
//
// Throws `morv_core::ValueError` "No authentication method provided. Valid
// authentication methods:\n..." when nothing applies, "`provider_api_key` is
// required when using provider authentication." for a provider without its
// key, "Cannot specify both `api_key`, `provider_api_key`, and
// `portkey_api_key`.Please use ..." for all three keys, and for a thinking
// effort or a budget below 1024; `morv_core::RuntimeError` "client is not
// available in ephemeral mode; no client is retained between calls." from
// `client()` in ephemeral mode.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "morv_inference/lm_invoker/openai_chat_completions_lm_invoker.hpp"

namespace morv_inference::lm_invoker {

inline constexpr std::int64_t MIN_THINKING_BUDGET = 1024;
extern const std::string_view VALID_AUTH_METHODS;

struct PortkeyArgs {
  std::optional<std::string> model_name;
  // Deprecated: the gateway key; use `api_key`.
  std::optional<morv_core::SecretString> portkey_api_key;
  std::optional<std::string> provider;
  std::optional<morv_core::SecretString> api_key;
  // A config id or the config's text: a secret, as a config usually holds
  // the provider's key.
  std::optional<morv_core::SecretString> config;
  std::optional<morv_core::SecretString> provider_api_key;
  std::optional<std::string> custom_host;
  // Further gateway client arguments: "base_url" (a self-hosted gateway) and
  // "default_headers".
  morv_core::Json model_kwargs;
};

// The authentication parameters of the gateway client, in order; a provider
// key stands as null under "Authorization" and is held in `authorization`,
// a config as null under "config" and is held in `config`.
struct PortkeyAuth {
  morv_core::Json parameters = morv_core::Json::object();
  std::optional<morv_core::SecretString> authorization;
  std::optional<morv_core::SecretString> config;
};

class PortkeyLMInvoker : public OpenAIChatCompletionsLMInvoker {
 public:
  static std::shared_ptr<PortkeyLMInvoker> create(PortkeyArgs args = {},
                                                  LMInvokerOptions options = {});
  // "model_name", "portkey_api_key", "provider", "api_key", "config",
  // "provider_api_key", "custom_host", "model_kwargs" and the base's names.
  static std::shared_ptr<BaseLMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "PortkeyLMInvoker"; }

  // "api_key", "max_retries", "request_timeout" (milliseconds),
  // "strict_open_ai_compliance", then the authentication parameters; keys
  // and the config appear as digests, never as text.
  const morv_core::Json& client_kwargs() const noexcept { return client_kwargs_; }
  const morv_core::Json& model_kwargs() const noexcept { return model_kwargs_; }
  // The kept gateway client (persistent mode only).
  std::shared_ptr<platform::openai::AsyncOpenAI> client() const { return retained_client(); }

  const std::set<schema::AttachmentType>& _supported_attachments() const override;

 protected:
  PortkeyLMInvoker(schema::ModelId model_id, PortkeyArgs args, LMInvokerOptions options);
  void initialize() override;
  std::shared_ptr<OpenAIChatClient> create_client() override;
  // None: the gateway sends no key when it has none.
  std::optional<std::string_view> _missing_key_variable() const override { return std::nullopt; }
  void _build_config() override;
  boost::asio::awaitable<LMOutput> _invoke(morv_core::Json messages, const morv_core::Json& config,
                                           OutputTransformerChain* streamer, bool stream) override;
  PortkeyAuth _determine_auth_method(const std::optional<std::string>& model_name,
                                     const std::optional<std::string>& provider,
                                     const std::optional<morv_core::SecretString>& provider_api_key,
                                     const std::optional<morv_core::SecretString>& config,
                                     const std::optional<std::string>& custom_host) const;
  // The first content block's "delta"."thinking" of a streamed delta.
  std::optional<std::string> _extract_chunk_thinking_content(
      const platform::openai::ChatCompletionChunk& chunk,
      const platform::openai::ChunkChoice& delta) const override;

 private:
  std::optional<PortkeyArgs> pending_args_;
  morv_core::Json model_kwargs_ = morv_core::Json::object();
  morv_core::Json client_kwargs_ = morv_core::Json::object();
  std::optional<morv_core::SecretString> gateway_key_;
  PortkeyAuth auth_;
};

}  // namespace morv_inference::lm_invoker
