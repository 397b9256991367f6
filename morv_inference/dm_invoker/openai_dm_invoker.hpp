// [BETA] A decision model invoker that uses OpenAI's typed Decisions API.
//
//   auto invoker = OpenAIDMInvoker::create("gpt-6-luna", {.api_key = "sk-..."});
//   DMQuestions questions = {
//       {"damaged", DMQuestion::noul("Does the customer report a damaged item?")}};
//   DMValue state = DMValue::Sequence{"Is this item damaged?", image};
//   DMOutput output = co_await invoker->invoke(state, questions);
//
// It supports a text, an inline image, or an ordered sequence of texts and
// images as state; noul (sent as "predicate"), choice and score questions;
// per-question refusals; inline image attachments in the state and no
// attachment elsewhere; retries and timeouts through the shared invoker
// policy; and an ephemeral, persistent or shared `AsyncOpenAI` client through
// `ClientConfig`. One call is one POST /decisions under the client's base URL
// (`model_kwargs` "base_url"; else OPENAI_BASE_URL or the OpenAI service).
//
// Throws: from `create`, the base's argument errors and, with a persistent
// configuration, the client's own (no key found); from a call, the base's
// errors and the request-formatting value errors ("State must be a string, an
// attachment, or a non-empty sequence of strings and attachments.", "Question
// instructions must be a string.", ...), or a `morv_core::TypeError` for a
// hyperparameter named "model", "input" or "questions".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/client_management/hooked_client.hpp"
#include "morv_inference/client_management/persistent_client_mixin.hpp"
#include "morv_inference/dm_invoker/dm_invoker.hpp"
#include "platform/openai/client.hpp"

namespace morv_inference::dm_invoker {

// The OpenAI-only arguments of `OpenAIDMInvoker`; the rest are the base's.
struct OpenAIDMInvokerArgs {
  std::optional<std::string> api_key;  // none: OPENAI_API_KEY, read by the client
  // Further client arguments ("base_url", "timeout", "organization", ...),
  // merged last over the invoker's own.
  morv_core::Json model_kwargs = morv_core::Json::object();
  // A caller-owned HTTP client given among the model keyword arguments: it
  // replaces the client configuration's and stays the caller's to close.
  std::shared_ptr<platform::http::HttpClient> http_client;
};

using OpenAIDMClient = client_management::HookedClient<platform::openai::AsyncOpenAI>;

class OpenAIDMInvoker : protected client_management::PersistentClientMixin<OpenAIDMClient>,
                        public BaseDMInvoker {
 public:
  static std::shared_ptr<OpenAIDMInvoker> create(std::string model_name,
                                                 OpenAIDMInvokerArgs args = {},
                                                 DMInvokerOptions options = {});
  // The builder's form: "model_name", "api_key", "model_kwargs" (JSON, or a
  // `morv_core::Kwargs` that may hold an "http_client") and the base's names;
  // any other name raises TypeError.
  static std::shared_ptr<BaseDMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "OpenAIDMInvoker"; }

  // "timeout", "max_retries" and the model keyword arguments the client is
  // built with; the key is kept apart, never in a mapping.
  const morv_core::Json& client_kwargs() const noexcept { return client_kwargs_; }

  // The retained client of a persistent configuration. RuntimeError in
  // ephemeral mode.
  std::shared_ptr<platform::openai::AsyncOpenAI> client() const { return retained_client(); }

  boost::asio::awaitable<void> release_resources() override {
    return PersistentClientMixin::release_resources();
  }

 protected:
  OpenAIDMInvoker(schema::ModelId model_id, OpenAIDMInvokerArgs args, DMInvokerOptions options);
  void initialize() override;
  std::shared_ptr<OpenAIDMClient> create_client() override;
  bool _uses_persistent_client() const override { return true; }
  const std::set<schema::AttachmentType>& _supported_state_attachments() const override;

  boost::asio::awaitable<schema::DMOutput> _invoke(const schema::DMInput& dm_input) override;
  morv_core::Json _format_state(const schema::DMContent& state) const override;
  morv_core::Json _format_questions(const schema::DMQuestions& questions) const override;
  morv_core::Json _format_question(const std::string& name,
                                   const schema::DMQuestion& question) const override;
  schema::DMAnswers _process_answers(const morv_core::Json& response) const override;
  std::optional<schema::TokenUsage> _process_usage(const morv_core::Json& response) const override;

 private:
  OpenAIDMInvokerArgs args_;
  morv_core::Json client_kwargs_ = morv_core::Json::object();
};

}  // namespace morv_inference::dm_invoker
