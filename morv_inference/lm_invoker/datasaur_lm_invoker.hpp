// The language-model invoker for Datasaur's LLM-project deployment API and
// its AgentKit API, both OpenAI-compatible Chat Completions services.
//
//   DatasaurArgs args;
//   args.api_key = morv_core::SecretString("ds-...");   // none: DATASAUR_API_KEY
//   args.citations = true;                              // "contexts" become citations
//   auto invoker = DatasaurLMInvoker::create("https://deployment.example/api/42", args);
//   LMOutput output = co_await invoker->invoke("What does clause 7 say?");
//
//   DatasaurArgs agentkit;                              // AgentKit: a JWE token per attempt
//   agentkit.jwe_secret_or_config = morv_core::SecretString(shared_secret);
//
// Every attempt opens a client of its own (and, with a JWE secret, mints a
// new token for it) and closes it when the attempt ends; a client
// configuration is kept without effect. Text and citations only: no tools, no
// response schema, no thinking, no system message beside other messages.
//
// Throws `morv_core::ValueError` "Cannot provide both `api_key` and
// `jwe_secret_or_config`." and "Missing authentication credentials. ..." at
// construction, `DatasaurJWEConfig`'s validation errors, and
// `morv_core::NotImplementedError` for tools and response schemas; at call
// time "`DatasaurLMInvoker` does not support system message." and
// `ProviderAuthError` "Failed to create JWE token: ..." when no token can be
// made, besides the translated provider errors.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>

#include "morv_inference/lm_invoker/datasaur_jwe_config.hpp"
#include "morv_inference/lm_invoker/openai_chat_completions_lm_invoker.hpp"

namespace morv_inference::lm_invoker {

inline constexpr std::string_view TOOL_CALLING_NOT_SUPPORTED_MESSAGE =
    "`DatasaurLMInvoker` does not support tool calling.";

// A text secret, a mapping of `DatasaurJWEConfig` fields, or the record.
using JweSecretOrConfig = std::variant<morv_core::SecretString, morv_core::Json, DatasaurJWEConfig>;

struct DatasaurArgs {
  std::optional<morv_core::SecretString> api_key;
  std::optional<JweSecretOrConfig> jwe_secret_or_config;
  // Further client arguments ("timeout", "default_headers", ...), set over
  // the resolved ones.
  morv_core::Json model_kwargs;
  bool citations = false;
};

class DatasaurLMInvoker : public OpenAIChatCompletionsLMInvoker {
 public:
  // `options.tools`, `response_schema` and `thinking` are not taken.
  static std::shared_ptr<DatasaurLMInvoker> create(std::string base_url, DatasaurArgs args = {},
                                                   LMInvokerOptions options = {});
  // "base_url", "api_key", "jwe_secret_or_config", "model_kwargs",
  // "citations" and the base's names other than the three above.
  static std::shared_ptr<BaseLMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "DatasaurLMInvoker"; }

  // "base_url", "timeout", "max_retries" and, with an API key, "api_key" (its
  // digest, never the key), overlaid by `model_kwargs`.
  const morv_core::Json& client_kwargs() const noexcept { return client_kwargs_; }
  const std::optional<DatasaurJWEConfig>& jwe_config() const noexcept { return jwe_config_; }
  bool citations() const noexcept { return citations_; }

  void set_tools(std::optional<std::vector<schema::LMTool>> tools) override;
  void set_response_schema(std::optional<schema::ResponseSchema> response_schema) override;
  // Nothing is kept between attempts, so there is nothing to release.
  boost::asio::awaitable<void> release_resources() override;

  const std::set<schema::AttachmentType>& _supported_attachments() const override;

 protected:
  DatasaurLMInvoker(schema::ModelId model_id, DatasaurArgs args, LMInvokerOptions options);
  void initialize() override;
  // One client for one attempt, with a token minted for it in JWE mode.
  std::shared_ptr<OpenAIChatClient> create_client() override;
  // None: its key or token was resolved at construction.
  std::optional<std::string_view> _missing_key_variable() const override { return std::nullopt; }

  boost::asio::awaitable<LMOutput> _invoke(morv_core::Json messages, const morv_core::Json& config,
                                           OutputTransformerChain* streamer, bool stream) override;
  std::pair<std::vector<Message>, morv_core::Json> _handle_system_message(
      std::vector<Message> messages) const override;
  morv_core::Json _parse_attachment(const schema::attachment::Attachment& content) const override;
  morv_core::Json _parse_tool_call(const schema::ToolCall& content) const override;
  morv_core::Json _parse_tool_result(const schema::ToolResult& content) const override;

  // A fresh compact token; `ProviderAuthError` when none can be made.
  std::string _create_jwe_token() const;

  LMOutput _process_standard_output(const morv_core::Json& response) const;
  boost::asio::awaitable<LMOutput> _process_streaming_output(
      platform::openai::ChatCompletionStream& chunks, OutputTransformerChain& streamer);
  void _process_text(const morv_core::Json& message, LMOutput& output) const override;
  using OpenAIChatCompletionsLMInvoker::_process_citations;
  void _process_citations(const morv_core::Json& response, LMOutput& output) const;
  boost::asio::awaitable<void> _process_citation_delta(const morv_core::Json& contexts,
                                                       schema::StreamBuffer& buffer,
                                                       LMOutput& output,
                                                       OutputTransformerChain& streamer);

 private:
  boost::asio::awaitable<void> process_text_delta(const std::string& content,
                                                  schema::StreamBuffer& buffer, LMOutput& output,
                                                  OutputTransformerChain& streamer);

  std::optional<DatasaurArgs> pending_args_;
  morv_core::Json client_kwargs_ = morv_core::Json::object();
  std::optional<morv_core::SecretString> api_key_;
  // An "api_key" among `model_kwargs` in JWE mode: every client would get two.
  bool api_key_given_twice_ = false;
  std::optional<DatasaurJWEConfig> jwe_config_;
  bool citations_ = false;
};

}  // namespace morv_inference::lm_invoker
