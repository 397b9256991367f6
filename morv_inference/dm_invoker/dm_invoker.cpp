/*
 * Runs decision model calls: it checks the state and questions, merges the configuration, and
 * calls the `_invoke` hook under a retry policy inside a trace span. The constructor merely stores
 * the options; `initialize` must run once afterwards and sets up the configuration, retry policy
 * and error extractor. `invoke` then prepares the input, awaits the attempts and fills in the
 * duration and span attributes. The formatting hooks turn the input into JSON, and
 * `_process_output` turns a response into a `DMOutput`, reporting failures there as one parse
 * error.
 */
#include "morv_inference/dm_invoker/dm_invoker.hpp"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_inference/exceptions/error_extractor/error_extractor_registry.hpp"
#include "morv_inference/exceptions/error_translator.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/internal/invoker_arguments.hpp"
#include "morv_inference/internal/span_end.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "morv_inference/schema/otel.hpp"
#include "morv_inference/utils/validation.hpp"
#include "platform/otel/span.hpp"

namespace morv_inference::dm_invoker {

using morv_inference::internal::arg_kwarg;
using morv_inference::internal::mapping_or_none_kwarg;

using morv_core::Json;
using morv_core::Kwargs;
using schema::AttachmentType;
using schema::DMOutput;

namespace {

constexpr std::string_view kBetaNotice =
    "The 'BaseDMInvoker' class is currently in beta and may be subject to changes in the "
    "future.\nPlease exercise caution when using it in production environments.";
constexpr std::string_view kParseFailure = "Failed to parse decisions model output.";

// Deliberately not deleted, so the returned reference stays valid even while other static objects
// are being destroyed at exit.
const std::set<AttachmentType>& no_attachments() {
  static const auto* empty = new std::set<AttachmentType>();
  return *empty;
}

// An empty set prints as "None"; the error for URL attachments can reach that case.
std::string supported_text(const std::set<AttachmentType>& types) {
  if (types.empty()) {
    return "None";
  }
  std::string text;
  for (AttachmentType type : types) {
    text += (text.empty() ? "" : ", ") + std::string(morv_core::to_string(type));
  }
  return text;
}

// Compares by text, so a MIME kind that matches no enum value is simply not found and needs no
// conversion that could fail.
bool holds(const std::set<AttachmentType>& types, std::string_view kind) {
  for (AttachmentType type : types) {
    if (morv_core::to_string(type) == kind) {
      return true;
    }
  }
  return false;
}

// A null pointer and a JSON null both count as not given, which spares such callers the warning in
// `initialize`.
bool client_config_given(const std::optional<ClientConfigArg>& arg) {
  if (!arg) {
    return false;
  }
  if (const auto* config = std::get_if<std::shared_ptr<const schema::ClientConfig>>(&*arg)) {
    return *config != nullptr;
  }
  return !std::get<Json>(*arg).is_null();
}

}  // namespace

// ---------------------------------------------------------------------------
// Options

const std::vector<std::string_view>& DMInvokerOptions::names() {
  static const auto* names =
      new std::vector<std::string_view>{"default_hyperparameters", "retry_config", "client_config"};
  return *names;
}

// A key that is absent leaves its option unset, and `initialize` then falls back to a default.
// Other keys are not looked at here.
DMInvokerOptions DMInvokerOptions::from_kwargs(const Kwargs& kwargs) {
  DMInvokerOptions options;
  if (auto value = mapping_or_none_kwarg(kwargs, "default_hyperparameters")) {
    options.default_hyperparameters = std::move(*value);
  }
  if (kwargs.contains("retry_config")) {
    options.retry_config =
        arg_kwarg<RetryConfigArg, morv_core::RetryConfig>(kwargs, "retry_config");
  }
  if (kwargs.contains("client_config")) {
    options.client_config = arg_kwarg<ClientConfigArg, std::shared_ptr<const schema::ClientConfig>>(
        kwargs, "client_config");
  }
  return options;
}

// ---------------------------------------------------------------------------
// Construction

BaseDMInvoker::BaseDMInvoker(schema::ModelId model_id, DMInvokerOptions options)
    : model_id_(std::move(model_id)),
      pending_options_(std::make_unique<DMInvokerOptions>(std::move(options))) {}

BaseDMInvoker::~BaseDMInvoker() = default;

void BaseDMInvoker::initialize() {
  // The pending options double as the marker that initialization has not yet run.
  if (!pending_options_) {
    throw morv_core::RuntimeError(morv_core::py_repr_str(class_name()) +
                                  " is already initialized.");
  }
  // The move empties the member at once, so a second call throws even if the first one failed
  // further down.
  const std::unique_ptr<DMInvokerOptions> options = std::move(pending_options_);
  _logger().info(kBetaNotice);
  // Given hyperparameters replace the defaults as a whole; the two are not merged.
  default_config_ =
      options->default_hyperparameters ? *options->default_hyperparameters : _default_config();
  retry_config_ = _build_retry_config(options->retry_config);
  client_config_ = morv_inference::internal::client_config_from(options->client_config);
  if (client_config_given(options->client_config) && !_uses_persistent_client()) {
    _logger().warning("client_config lifecycle settings are not applied by " +
                      morv_core::py_repr_str(class_name()) +
                      " because it does not use PersistentClientMixin.");
  }
  // Added after the policy is built, so the translator applies to a caller's policy and a default
  // one alike.
  retry_config_ = retry_config_.with_error_translator(
      exceptions::InvokerErrorTranslator(model_id_.provider, class_name()));
  error_extractor_ = exceptions::error_extractor::get_error_extractor(model_id_.provider)->create();
  // Runs last, when the settings above are already in place.
  _build_config();
}

morv_core::RetryConfig BaseDMInvoker::_build_retry_config(
    const std::optional<RetryConfigArg>& arg) {
  return morv_inference::internal::build_retry_config(arg);
}

void BaseDMInvoker::_build_config() {
  builtin_config_ = Json::object();
}

// The logger is created on first use and then kept. `initialize` logs before doing its other work,
// so the logger exists by the time calls are made.
const morv_core::Logger& BaseDMInvoker::_logger() const {
  if (!logger_instance_) {
    logger_instance_.emplace(morv_core::LoggerManager().get_logger(class_name()));
  }
  return *logger_instance_;
}

std::string BaseDMInvoker::model_id() const {
  return model_id_.to_string();
}

std::string BaseDMInvoker::model_provider() const {
  return std::string(morv_core::to_string(model_id_.provider));
}

// A model id without a name gives an empty string.
std::string BaseDMInvoker::model_name() const {
  return model_id_.name.value_or("");
}

boost::asio::awaitable<void> BaseDMInvoker::release_resources() {
  co_return;
}

// These four sets are empty here, so `_validate_attachment` rejects attachments for state and
// questions, inline or by URL, unless a derived invoker supplies other sets.
const std::set<AttachmentType>& BaseDMInvoker::_supported_state_attachments() const {
  return no_attachments();
}
const std::set<AttachmentType>& BaseDMInvoker::_supported_state_url_attachments() const {
  return no_attachments();
}
const std::set<AttachmentType>& BaseDMInvoker::_supported_question_attachments() const {
  return no_attachments();
}
const std::set<AttachmentType>& BaseDMInvoker::_supported_question_url_attachments() const {
  return no_attachments();
}

// ---------------------------------------------------------------------------
// The call

boost::asio::awaitable<DMOutput> BaseDMInvoker::invoke(schema::DMContent state,
                                                       schema::DMQuestions questions,
                                                       std::optional<Json> hyperparameters,
                                                       std::optional<Json> trace_attributes) {
  // Keeps the invoker alive while the coroutine is suspended. The body starts when the result is
  // awaited, so the object must live until then. If no shared pointer owns it, the lock gives null
  // and the caller must keep it alive throughout.
  const std::shared_ptr<BaseDMInvoker> keep_alive = weak_from_this().lock();
  if (questions.empty()) {
    throw morv_core::ValueError("`questions` must contain at least one question.");
  }
  Json validated = utils::validate_trace_attributes(trace_attributes.value_or(Json()), _logger());
  // Done before the span and the retries begin, so invalid input is neither traced nor attempted.
  const schema::DMInput dm_input =
      _prepare_dm_input(std::move(state), std::move(questions), hyperparameters, validated);
  _logger().info("Invoking " + morv_core::py_repr_str(model_id_.to_log_string()));
  const auto start = std::chrono::steady_clock::now();

  platform::otel::Span span = _build_invoke_span(validated);
  // Declared after the span and so destroyed before it, on a normal return as well as on an
  // exception.
  const morv_inference::internal::SpanEnd end_span(span);
  std::optional<DMOutput> output;
  std::exception_ptr failure;
  try {
    // The lambda refers to `dm_input` in this coroutine's frame and the policy is passed by
    // reference. Both have to outlive the await below, which holds because this frame is suspended
    // until the attempts finish.
    auto attempts = morv_core::retry([this, &dm_input]() { return _invoke(dm_input); },
                                     std::cref(retry_config_));
    auto call = observability::in_call_span(span, std::move(attempts));
    output = co_await std::move(call);
  } catch (...) {
    failure = std::current_exception();
  }
  // The failure is recorded while the span still exists, then the same exception goes on to the
  // caller.
  if (failure) {
    observability::record_call_failure(span, failure);
    std::rethrow_exception(failure);
  }
  // A duration already set by `_invoke` is kept. Otherwise it is the time in seconds over all
  // attempts: one of 0.4, a pause of 1.0 and one of 0.6 give 2.0.
  if (!output->duration) {
    output->duration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  _set_response_span_attributes(span, *output);
  co_return std::move(*output);
}

schema::DMInput BaseDMInvoker::_prepare_dm_input(schema::DMContent state,
                                                 schema::DMQuestions questions,
                                                 const std::optional<Json>& hyperparameters,
                                                 Json trace_attributes) const {
  // Hyperparameters of a call replace the defaults entirely: with defaults {a: 1, b: 2} and a call
  // giving {a: 3}, b is not sent. A given value that is JSON null is not treated as absent and
  // fails the check below.
  const Json& user_config = hyperparameters ? *hyperparameters : default_config_;
  if (!user_config.is_object()) {
    throw morv_core::ValueError("DMInput.hyperparameters: input should be a valid dictionary");
  }
  std::string overlap;
  for (const auto& [key, value] : user_config.items()) {
    if (builtin_config_.contains(key)) {
      overlap += (overlap.empty() ? "" : ", ") + morv_core::py_repr_str(key);
    }
  }
  // An overlap is allowed and merely logged; the user's value wins in the merge.
  if (!overlap.empty()) {
    _logger().warning("The following config keys will overwrite the builtin config: {" + overlap +
                      "}. Please note that this may alter the behavior defined during init time.");
  }
  // The merge is one level deep. A builtin {x: {p: 1}} with a user's {x: {q: 2}} gives {x: {q:
  // 2}}, so p is lost.
  Json merged = builtin_config_;
  for (const auto& [key, value] : user_config.items()) {
    merged[key] = value;
  }
  const schema::DMInput dm_input = schema::DMInput::create(
      std::move(state), std::move(questions), std::move(merged), std::move(trace_attributes));
  // Content is checked on the finished input; the flag selects which attachment sets apply and how
  // errors name the place.
  _validate_content(dm_input.state, false);
  for (const auto& [name, question] : dm_input.questions) {
    _validate_content(question.instructions, true);
    if (!question.criteria.is_null()) {
      _validate_content(question.criteria, true);
    }
  }
  return dm_input;
}

// Walks nested mappings and sequences down to their attachments. Other values pass without a
// check, and the first unsupported attachment throws and ends the walk.
void BaseDMInvoker::_validate_content(const schema::DMValue& content, bool is_question) const {
  const auto& held = content.value();
  if (const auto* attachment = std::get_if<schema::AttachmentPtr>(&held)) {
    _validate_attachment(**attachment, is_question);
  } else if (const auto* mapping = std::get_if<schema::DMValue::Mapping>(&held)) {
    for (const auto& [key, value] : *mapping) {
      _validate_content(value, is_question);
    }
  } else if (const auto* sequence = std::get_if<schema::DMValue::Sequence>(&held)) {
    for (const schema::DMValue& item : *sequence) {
      _validate_content(item, is_question);
    }
  }
}

// The order of the checks decides which error is seen: an uploaded attachment is refused before
// its MIME type is read, and a malformed MIME type before any supported set is consulted.
void BaseDMInvoker::_validate_attachment(const schema::attachment::Attachment& content,
                                         bool is_question) const {
  const std::string name = class_name();
  const std::string location = is_question ? "question content" : "state content";
  const auto& inline_set =
      is_question ? _supported_question_attachments() : _supported_state_attachments();
  const auto& url_set =
      is_question ? _supported_question_url_attachments() : _supported_state_url_attachments();
  if (dynamic_cast<const schema::attachment::UploadedAttachment*>(&content) != nullptr) {
    throw morv_core::ValueError("The " + morv_core::py_repr_str(name) +
                                " does not support uploaded attachments in " + location + ".");
  }
  const auto slash = content.mime_type.find('/');
  if (slash == std::string::npos) {
    // Thrown and caught at once so that there is a current exception for `throw_with_nested` to
    // carry as the cause of the outer error.
    try {
      throw morv_core::ValueError("not enough values to unpack (expected 2, got 1)");
    } catch (const morv_core::ValueError&) {
      std::throw_with_nested(
          morv_core::ValueError("Attachment MIME type must have a valid type/subtype: " +
                                morv_core::py_repr_str(content.mime_type) + "."));
    }
  }
  std::string kind = content.mime_type.substr(0, slash);
  // Both top-level types count as documents: "application/pdf" and "text/plain" are looked up
  // under the document kind, while "image/png" stays "image".
  if (kind == "application" || kind == "text") {
    kind = std::string(morv_core::to_string(AttachmentType::kDocument));
  }
  // URL attachments are judged by their own set and return before the inline checks, so an invoker
  // can accept URLs while taking no inline content.
  if (dynamic_cast<const schema::attachment::URLAttachment*>(&content) != nullptr) {
    if (!holds(url_set, kind)) {
      throw morv_core::ValueError("Unsupported URL attachment type in " + location + ": " + kind +
                                  ". Supported types: " + supported_text(url_set) + ".");
    }
    return;
  }
  // With no inline support at all, the message shows the attachment itself instead of a list of
  // supported types.
  if (inline_set.empty()) {
    throw morv_core::ValueError("The " + morv_core::py_repr_str(name) +
                                " does not support attachments in " + location + ": " +
                                content.repr() + ".");
  }
  if (!holds(inline_set, kind)) {
    throw morv_core::ValueError("Unsupported attachment type in " + location + ": " + kind +
                                ". Supported types: " + supported_text(inline_set) + ".");
  }
}

platform::otel::Span BaseDMInvoker::_build_invoke_span(const Json& trace_attributes) const {
  return observability::start_model_call_span("decisions", _get_otel_provider_name(), model_name(),
                                              trace_attributes);
}

std::string BaseDMInvoker::_get_otel_provider_name() const {
  return schema::otel_provider_name(model_provider());
}

// Metadata of the wrong JSON type is skipped like missing metadata, so an unexpected response does
// not fail a call that has already succeeded.
void BaseDMInvoker::_set_response_span_attributes(platform::otel::Span& span,
                                                  const DMOutput& output) const {
  using observability::SpanAttribute;
  if (const auto provider = output.metadata.find(Key::PROVIDER);
      provider != output.metadata.end() && provider->is_string()) {
    span.set_attribute(SpanAttribute::RESPONSE_PROVIDER_NAME,
                       provider->get_ref<const std::string&>());
  }
  if (const auto byok = output.metadata.find(Key::IS_BYOK);
      byok != output.metadata.end() && byok->is_boolean()) {
    span.set_attribute(SpanAttribute::RESPONSE_IS_BYOK, byok->get<bool>());
  }
  if (output.token_usage) {
    span.set_attribute(SpanAttribute::USAGE_INPUT_TOKENS, output.token_usage->input_tokens);
    span.set_attribute(SpanAttribute::USAGE_OUTPUT_TOKENS, output.token_usage->output_tokens);
  }
}

// ---------------------------------------------------------------------------
// Formatting and response hooks

Json BaseDMInvoker::_format_state(const schema::DMContent& state) const {
  return state.to_json();
}

// Each question is stored under its name. An empty set of questions would give an empty object and
// not null.
Json BaseDMInvoker::_format_questions(const schema::DMQuestions& questions) const {
  Json formatted = Json::object();
  for (const auto& [name, question] : questions) {
    formatted[name] = _format_question(name, question);
  }
  return formatted;
}

Json BaseDMInvoker::_format_question(const std::string& /*name*/,
                                     const schema::DMQuestion& question) const {
  return question.to_json();
}

DMOutput BaseDMInvoker::_process_output(const Json& response) const {
  try {
    // All three hooks run inside the try block, so an exception from any of them becomes the same
    // parse error.
    schema::DMAnswers answers = _process_answers(response);
    std::optional<schema::TokenUsage> usage = _process_usage(response);
    Json metadata = _process_metadata(response);
    // No duration is passed, which leaves it for `invoke` to measure.
    return DMOutput::create(std::move(answers), std::move(usage), std::nullopt,
                            std::move(metadata));
  } catch (...) {
    _raise_parse_failure();
  }
}

// Must be called from inside a catch block, since it reads the current exception. It leaves by
// throwing on both paths, which is why `_process_output` needs no return after it.
void BaseDMInvoker::_raise_parse_failure() const {
  const std::exception_ptr caught = std::current_exception();
  // Cancellation goes on unchanged, so a cancelled call is not reported as a bad response.
  if (caught && morv_core::is_cancellation(caught)) {
    std::rethrow_exception(caught);
  }
  std::throw_with_nested(exceptions::InvokerRuntimeError(
      {.message = std::string(kParseFailure), .class_name = class_name(), .error = caught}));
}

// Without usage, the token attributes are left off the span.
std::optional<schema::TokenUsage> BaseDMInvoker::_process_usage(const Json& /*response*/) const {
  return std::nullopt;
}

Json BaseDMInvoker::_process_metadata(const Json& /*response*/) const {
  return Json::object();
}

}  // namespace morv_inference::dm_invoker
