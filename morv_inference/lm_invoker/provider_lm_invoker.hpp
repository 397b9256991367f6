// The skeleton every provider invoker shares, held once: the client's
// lifecycle, the forwarding of the parse hooks to the provider's translator,
// the message-formatting loop and `_invoke`'s take-a-client, stream-or-whole
// steps.
//
//   class AnthropicLMInvoker
//       : public ProviderLMInvoker<platform::anthropic::AsyncAnthropic,
//                                  internal::anthropic::Translator> {
//    public:
//     static std::shared_ptr<AnthropicLMInvoker> create(...);
//     std::string class_name() const override { return "AnthropicLMInvoker"; }
//    protected:
//     std::shared_ptr<Client> create_client() override;   // the platform client
//     internal::TranslatorContext _translator_context() const override;
//     // ...and the class-level tables and only what truly differs.
//   };
//
// `Translator` is a struct of static entry points, the same for every
// provider (the `LMTranslator` concept in provider_lm_invoker_definitions.hpp
// lists them): how a message and the system text go on the wire, how each
// content kind is written, how a request is built, sent or streamed, and how
// an answer or a stream is read back, each reading the invoker through one
// `internal::TranslatorContext`. The template's member definitions live in
// internal/provider_lm_invoker_definitions.hpp, which the provider's own
// source includes and instantiates (`template class ProviderLMInvoker<...>;`);
// the provider's header declares that instantiation `extern`, so no other
// source needs the translator.
//
// The client is owned through `client_management::PersistentClientMixin`
// (its first base, so that it outlives the configuration the invoker base
// holds) in all three modes: per call, persistent, shared from a
// `ClientManager`. `client()` is the retained client (RuntimeError in
// ephemeral mode); `release_resources()` closes a persistent one.
//
// Errors: those of the translator's entry points and of the client, unchanged;
// a call that must build a client the key of which is found nowhere raises
// `exceptions::InvokerRuntimeError` "If `api_key` is not provided, the
// `<VARIABLE>` environment variable must be set." before anything is sent
// (see `_missing_key_variable`).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_inference/client_management/hooked_client.hpp"
#include "morv_inference/client_management/persistent_client_mixin.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"

namespace morv_inference::lm_invoker {

namespace internal {
struct TranslatorContext;
}  // namespace internal

template <class RawClient, class Translator>
class ProviderLMInvoker : protected client_management::PersistentClientMixin<
                              client_management::HookedClient<RawClient>>,
                          public BaseLMInvoker {
 public:
  using Client = client_management::HookedClient<RawClient>;
  using Mixin = client_management::PersistentClientMixin<Client>;

  // The kept client; RuntimeError "client is not available in ephemeral
  // mode; no client is retained between calls." in ephemeral mode.
  std::shared_ptr<RawClient> client() const;
  boost::asio::awaitable<void> release_resources() override;

 protected:
  ProviderLMInvoker(schema::ModelId model_id, LMInvokerOptions options);

  // What the translator reads of this invoker for one call.
  virtual internal::TranslatorContext _translator_context() const;
  // The request of one call: by default the translator's, from the model
  // name, the formatted messages and the call's configuration.
  virtual boost::asio::awaitable<morv_core::Json> _build_request(morv_core::Json messages,
                                                                 const morv_core::Json& config,
                                                                 bool stream);
  boost::asio::awaitable<LMOutput> _invoke(morv_core::Json messages, const morv_core::Json& config,
                                           OutputTransformerChain* streamer, bool stream) override;
  // The translator writes the request as text when its writer can and this
  // object's class is `_request_steps_class()`.
  std::optional<boost::asio::awaitable<LMOutput>> _invoke_direct(
      const std::vector<Message>& messages, const morv_core::Json& config,
      OutputTransformerChain* streamer, bool stream) override;
  // The class whose request steps the translator's writer reproduces: a
  // concrete invoker that replaces none of them, or whose replacements the
  // writer follows, answers its own type. A subclass is another type, so
  // its own steps run through the tree. By default no class: always the tree.
  virtual const std::type_info& _request_steps_class() const;
  // Sends a request the translator wrote through `with_client`, and reads or
  // streams its answer.
  template <class Written>
  boost::asio::awaitable<LMOutput> _invoke_written(Written request,
                                                   OutputTransformerChain* streamer, bool stream,
                                                   internal::TranslatorContext context);
  // The same on `client`; `held` keeps it alive for the call where no
  // `with_client` does (null under one).
  template <class Written>
  boost::asio::awaitable<LMOutput> _exchange_written(std::shared_ptr<Client> held, Client& client,
                                                     Written request,
                                                     OutputTransformerChain* streamer, bool stream,
                                                     internal::TranslatorContext context);
  // The environment variable a client built now would need for its key,
  // when neither the invoker's arguments nor that variable hold one; none
  // when the client can be built. By default none: the provider needs no
  // key, or its invoker refused to be built without one.
  virtual std::optional<std::string_view> _missing_key_variable() const;
  // InvokerRuntimeError naming that variable, when this call must build a client.
  void _require_call_key() const;
  morv_core::Json _format_messages(const std::vector<Message>& messages) const override;
  std::pair<std::vector<Message>, morv_core::Json> _handle_system_message(
      std::vector<Message> messages) const override;
  bool _supports_client_config() const override;

  morv_core::Json _parse_attachment(const schema::attachment::Attachment& content) const override;
  morv_core::Json _parse_url_attachment(
      const schema::attachment::URLAttachment& content) const override;
  morv_core::Json _parse_tool_call(const schema::ToolCall& content) const override;
  morv_core::Json _parse_tool_result(const schema::ToolResult& content) const override;
  morv_core::Json _parse_thinking(const schema::Thinking& content) const override;
  morv_core::Json _parse_text(const std::string& content,
                              const morv_core::Json& kwargs) const override;
};

}  // namespace morv_inference::lm_invoker
