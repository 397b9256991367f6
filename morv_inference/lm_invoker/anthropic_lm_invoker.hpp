// The language-model invoker for the Anthropic Messages API.
//
//   auto invoker = AnthropicLMInvoker::create("claude-sonnet-4-6");
//   LMOutput output = co_await invoker->invoke("Say hello");
//
// It speaks the beta Messages API with prompt caching on by default (the
// default configuration {"cache_control": {"type": "ephemeral"}}), "max_tokens"
// 2048 unless the call gives its own, thinking with a budget or adaptive,
// function tools, native tools (code execution, web search, skills in their
// container), structured output through one forced tool, citations,
// provider-hosted files, token counting and the context window.
//
// `AnthropicInvokerArgs::api_key` unset means ANTHROPIC_API_KEY; its
// `model_kwargs` ("base_url", "timeout", "default_headers", ...) go to every
// client after "api_key", "timeout" (the retry configuration's) and
// "max_retries" (0), replacing them by name. The client's lifecycle follows
// the invoker's `ClientConfig`: a client per call (the default), one kept
// client, or one shared through a `ClientManager`.
//
// Streamed, the input of every tool use (a function tool's arguments as well
// as server code) arrives as "code" events: a start for a server tool's block,
// then the input's JSON text in pieces, as the service sends it. The tool
// calls themselves come whole in the output.
//
// With thinking on and no thinking "type" given, whether the model takes
// adaptive thinking is asked of the Models API once, on the first call that
// needs it, on the caller's executor; a failed lookup logs a warning and
// falls back to "enabled" with a budget of 1024.
//
// Throws `morv_core::ValueError` for a response schema with tools or
// thinking, an invalid skill, or a thinking budget below 1024 (from `create`,
// the setters, or the first call when the budget waits for the model's
// answer); `morv_core::RuntimeError` reading `client()` in ephemeral mode;
// translated provider errors from the calls.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/lm_invoker/provider_lm_invoker.hpp"

namespace platform::anthropic {
class AsyncAnthropic;
}  // namespace platform::anthropic

namespace morv_inference::lm_invoker {

namespace internal::anthropic {
struct Translator;
}  // namespace internal::anthropic

// The Anthropic-only arguments of `AnthropicLMInvoker`; the rest are the base's.
struct AnthropicInvokerArgs {
  std::optional<morv_core::SecretString> api_key;  // none: ANTHROPIC_API_KEY
  morv_core::Json model_kwargs = morv_core::Json::object();
};

extern template class ProviderLMInvoker<platform::anthropic::AsyncAnthropic,
                                        internal::anthropic::Translator>;

class AnthropicLMInvoker : public ProviderLMInvoker<platform::anthropic::AsyncAnthropic,
                                                    internal::anthropic::Translator> {
 public:
  static constexpr int DEFAULT_MAX_TOKENS = 2048;
  static constexpr int DEFAULT_THINKING_BUDGET = 1024;

  static std::shared_ptr<AnthropicLMInvoker> create(std::string model_name,
                                                    AnthropicInvokerArgs args = {},
                                                    LMInvokerOptions options = {});
  // The builder's form: "model_name", "api_key", "model_kwargs" and the
  // base's argument names; TypeError for any other name.
  static std::shared_ptr<BaseLMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "AnthropicLMInvoker"; }

  // "api_key" (masked, or null), "timeout", "max_retries", then the model
  // keyword arguments.
  const morv_core::Json& client_kwargs() const noexcept { return client_kwargs_; }

  const std::set<schema::AttachmentType>& _supported_attachments() const override;
  const std::set<schema::AttachmentType>& _supported_url_attachments() const override;
  const std::set<schema::NativeToolType>& _supported_native_tools() const override;
  const morv_core::Json& _required_config() const override;
  const morv_core::Json& _default_config() const override;

 protected:
  AnthropicLMInvoker(schema::ModelId model_id, AnthropicInvokerArgs args, LMInvokerOptions options);
  void initialize() override;
  std::shared_ptr<Client> create_client() override;
  std::optional<std::string_view> _missing_key_variable() const override;

  // Settles adaptive thinking before the request is built.
  boost::asio::awaitable<morv_core::Json> _build_request(morv_core::Json messages,
                                                         const morv_core::Json& config,
                                                         bool stream) override;
  // The written request, once no thinking type waits for the model: until
  // then `_build_request` settles it on the tree path.
  std::optional<boost::asio::awaitable<LMOutput>> _invoke_direct(
      const std::vector<Message>& messages, const morv_core::Json& config,
      OutputTransformerChain* streamer, bool stream) override;
  const std::type_info& _request_steps_class() const override;
  boost::asio::awaitable<std::int64_t> _count_input_tokens(morv_core::Json messages,
                                                           const morv_core::Json& config) override;
  boost::asio::awaitable<schema::ContextWindow> _get_context_window() override;
  void _build_config() override;
  std::unique_ptr<operations::BatchOperations> _create_batch() override;
  std::unique_ptr<operations::FileOperations> _create_file() override;
  std::unique_ptr<operations::SkillOperations> _create_skill() override;

 private:
  std::unique_ptr<platform::anthropic::AsyncAnthropic> new_client(bool with_http_client) const;
  // Settles a thinking type that waits for the model's capabilities and puts
  // the settled arguments into `config` unless the call gave its own.
  boost::asio::awaitable<void> settle_thinking(morv_core::Json& config);
  boost::asio::awaitable<bool> supports_adaptive_thinking();

  AnthropicInvokerArgs args_;
  morv_core::Json client_kwargs_ = morv_core::Json::object();
  bool thinking_pending_ = false;
};

}  // namespace morv_inference::lm_invoker
