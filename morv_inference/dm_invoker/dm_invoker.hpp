// [BETA] Define the beta decision model invoker contract.
//
// `BaseDMInvoker` is the base of every decision-model invoker: an object bound
// to one provider model that answers named, typed questions about a state in
// one provider request. It is in beta, for quick prototyping in local
// environments only, not for production use.
//
//   auto invoker = ZuduDoreDMInvoker::create("jev-latest");
//   DMQuestions questions = {{"refund", DMQuestion::noul("Approve it?")}};
//   DMOutput output = co_await invoker->invoke("The customer wants a refund.", questions);
//
// `invoke` owns the call: it refuses an empty question mapping, filters the
// trace attributes, merges the configuration (the call's hyperparameters, or
// the defaults when the call passes none, over the provider's built-in
// configuration, with a warning for overlapping keys), validates the request
// and every attachment in it against the provider's capability sets, opens the
// "decisions" client span and runs the provider's `_invoke` under the retry
// policy, whose last translator turns provider errors into the library's.
// It stamps the duration when the provider left none and records the
// response's provider, bring-your-own-key flag and token counts on the span;
// the state, questions and answers never reach the span.
//
// A provider supplies `_invoke` and `_process_answers` and may replace the
// formatting and response hooks. Construction is two-phase: the constructor
// stores the arguments, `initialize()` (run by `initialized`) performs the
// steps in order and ends with `_build_config`. A provider that owns its
// client through `client_management::PersistentClientMixin` answers true from
// `_uses_persistent_client` and hands `release_resources` to the mixin.
//
// Errors: `morv_core::ValueError` for an empty question mapping, a request
// that does not validate and an attachment the provider does not take (fixed
// messages); the retry's final error (a translated library error, a timeout
// or a cancellation) for a failed provider call; `InvokerRuntimeError`
// "Failed to parse decisions model output." for a response that cannot be
// read, with the reading error nested.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/retry.hpp"
#include "morv_inference/schema/config.hpp"
#include "morv_inference/schema/dm_input.hpp"
#include "morv_inference/schema/dm_output.hpp"
#include "morv_inference/schema/enums.hpp"
#include "morv_inference/schema/model_id.hpp"

namespace platform::otel {
class Span;
}  // namespace platform::otel
namespace morv_inference::schema::attachment {
class Attachment;
}  // namespace morv_inference::schema::attachment
namespace morv_inference::exceptions::error_extractor {
class BaseErrorExtractor;
}  // namespace morv_inference::exceptions::error_extractor

namespace morv_inference::dm_invoker {

// Defines metadata keys used by decision model invokers.
struct Key {
  static constexpr std::string_view IS_BYOK = "is_byok";
  static constexpr std::string_view PROVIDER = "provider";
};

using RetryConfigArg = std::variant<morv_core::RetryConfig, morv_core::Json>;
using ClientConfigArg = std::variant<std::shared_ptr<const schema::ClientConfig>, morv_core::Json>;

// The arguments every decision-model invoker takes after its model id.
struct DMInvokerOptions {
  // Stored as given, an empty object included; none: the class default.
  std::optional<morv_core::Json> default_hyperparameters;
  // None (or JSON null): 30 seconds and no retry; a mapping is validated.
  std::optional<RetryConfigArg> retry_config;
  // None (or JSON null): ephemeral; a mapping is validated.
  std::optional<ClientConfigArg> client_config;

  static const std::vector<std::string_view>& names();
  // Reads the names above (JSON values or typed objects) and ignores the
  // rest; TypeError for a value of the wrong kind.
  static DMInvokerOptions from_kwargs(const morv_core::Kwargs& kwargs);
};

class BaseDMInvoker : public std::enable_shared_from_this<BaseDMInvoker> {
 public:
  virtual ~BaseDMInvoker();
  BaseDMInvoker(const BaseDMInvoker&) = delete;
  BaseDMInvoker& operator=(const BaseDMInvoker&) = delete;

  // The concrete class's name: loggers, error translation and messages use it.
  virtual std::string class_name() const = 0;

  // "zududore/jev-latest": the model id's text form.
  std::string model_id() const;
  // The provider's value ("openai").
  virtual std::string model_provider() const;
  // Empty when the model id has none.
  std::string model_name() const;
  const schema::ModelId& _model_id() const noexcept { return model_id_; }

  const morv_core::Json& default_config() const noexcept { return default_config_; }
  const morv_core::RetryConfig& retry_config() const noexcept { return retry_config_; }
  const std::shared_ptr<const schema::ClientConfig>& client_config() const noexcept {
    return client_config_;
  }

  // Keep the invoker alive (it is shared) while a call runs.
  boost::asio::awaitable<schema::DMOutput> invoke(
      schema::DMContent state, schema::DMQuestions questions,
      std::optional<morv_core::Json> hyperparameters = std::nullopt,
      std::optional<morv_core::Json> trace_attributes = std::nullopt);

  // Hands over to the client mixin's release when the provider has one.
  virtual boost::asio::awaitable<void> release_resources();

 protected:
  BaseDMInvoker(schema::ModelId model_id, DMInvokerOptions options);

  template <class T>
  static std::shared_ptr<T> initialized(std::shared_ptr<T> invoker) {
    static_cast<BaseDMInvoker&>(*invoker).initialize();
    return invoker;
  }
  // The construction steps; a provider runs the base's first.
  virtual void initialize();

  const morv_core::Logger& _logger() const;
  const morv_core::Json& _builtin_config() const noexcept { return builtin_config_; }
  morv_core::Json& _builtin_config_mut() noexcept { return builtin_config_; }

  // --- class-level tables ----------------------------------------------------
  virtual bool _uses_persistent_client() const { return false; }
  virtual morv_core::Json _default_config() const { return morv_core::Json::object(); }
  virtual const std::set<schema::AttachmentType>& _supported_state_attachments() const;
  virtual const std::set<schema::AttachmentType>& _supported_state_url_attachments() const;
  virtual const std::set<schema::AttachmentType>& _supported_question_attachments() const;
  virtual const std::set<schema::AttachmentType>& _supported_question_url_attachments() const;

  // --- construction ----------------------------------------------------------
  static morv_core::RetryConfig _build_retry_config(const std::optional<RetryConfigArg>& arg);
  // Sets the built-in configuration to an empty mapping.
  virtual void _build_config();

  // --- the call ---------------------------------------------------------------
  schema::DMInput _prepare_dm_input(schema::DMContent state, schema::DMQuestions questions,
                                    const std::optional<morv_core::Json>& hyperparameters,
                                    morv_core::Json trace_attributes) const;
  // One provider request; the unit the retry policy repeats.
  virtual boost::asio::awaitable<schema::DMOutput> _invoke(const schema::DMInput& dm_input) = 0;
  platform::otel::Span _build_invoke_span(const morv_core::Json& trace_attributes) const;
  virtual std::string _get_otel_provider_name() const;
  void _set_response_span_attributes(platform::otel::Span& span,
                                     const schema::DMOutput& output) const;
  void _validate_content(const schema::DMValue& content, bool is_question = false) const;
  void _validate_attachment(const schema::attachment::Attachment& content, bool is_question) const;

  // --- request formatting (provider forms are JSON) ----------------------------
  // The state's JSON form.
  virtual morv_core::Json _format_state(const schema::DMContent& state) const;
  // An object from each name to `_format_question`, in order.
  virtual morv_core::Json _format_questions(const schema::DMQuestions& questions) const;
  // The question's JSON form.
  virtual morv_core::Json _format_question(const std::string& name,
                                           const schema::DMQuestion& question) const;

  // --- response processing ----------------------------------------------------
  // The three hooks below, in order, into a `DMOutput` without a duration;
  // any failure but a cancellation becomes the parse error.
  schema::DMOutput _process_output(const morv_core::Json& response) const;
  // Inside a catch block: raises the parse error around the error being
  // handled (a cancellation is raised again as it is).
  [[noreturn]] void _raise_parse_failure() const;
  virtual schema::DMAnswers _process_answers(const morv_core::Json& response) const = 0;
  virtual std::optional<schema::TokenUsage> _process_usage(const morv_core::Json& response) const;
  virtual morv_core::Json _process_metadata(const morv_core::Json& response) const;

 private:
  schema::ModelId model_id_;
  std::unique_ptr<DMInvokerOptions> pending_options_;
  morv_core::Json default_config_ = morv_core::Json::object();
  morv_core::RetryConfig retry_config_;
  std::shared_ptr<const schema::ClientConfig> client_config_;
  std::shared_ptr<const exceptions::error_extractor::BaseErrorExtractor> error_extractor_;
  morv_core::Json builtin_config_ = morv_core::Json::object();
  mutable std::optional<morv_core::Logger> logger_instance_;
};

}  // namespace morv_inference::dm_invoker
