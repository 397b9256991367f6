/*
 * Runs the provider-independent part of an embedding call and leaves the request itself to a
 * subclass's `_invoke`. `initialize` must run after construction and before any call, as it builds
 * the configuration, logger and error translator that the other methods read. The three public
 * entry points lead to `run`, which validates, applies the policy, flattens tuples, truncates and
 * formats, then calls the provider under a span with retries and fuses the vectors. One vector per
 * item, in item order, is the rule that ties these steps together: fusion finds its vectors purely
 * by position.
 */
#include "morv_inference/em_invoker/em_invoker.hpp"

#include <utility>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_core/utf8.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/em_invoker/vector_fuser/build_vector_fuser.hpp"
#include "morv_inference/exceptions/error_translator.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/internal/invoker_arguments.hpp"
#include "morv_inference/internal/span_end.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "morv_inference/schema/content_policy/content_policy.hpp"
#include "morv_inference/schema/otel.hpp"
#include "morv_inference/utils/validation.hpp"
#include "platform/embedding_reader.hpp"
#include "platform/otel/tracer.hpp"

namespace morv_inference::em_invoker {

using morv_inference::internal::arg_kwarg;
using morv_inference::internal::mapping_or_none_kwarg;
using morv_inference::internal::typed_kwarg;
using morv_inference::internal::wrong_kind;

using morv_core::Json;
using schema::AttachmentPtr;
using schema::EMPart;
using schema::EMTuple;
using schema::attachment::Attachment;
using schema::attachment::URLAttachment;

namespace {

// Tries the typed forms first, then JSON: null means no fuser, a string becomes a type name, and
// any other JSON is passed on for `_build_vector_fuser` to check.
std::optional<VectorFuserArg> fuser_kwarg(const morv_core::Kwargs& kwargs) {
  if (auto arg = typed_kwarg<VectorFuserArg>(kwargs, "vector_fuser")) {
    return arg;
  }
  // Pointers to a const and to a non-const fuser are different C++ types, so each is asked for
  // separately; both end as the const form.
  if (auto fuser = typed_kwarg<std::shared_ptr<const vector_fuser::BaseVectorFuser>>(
          kwargs, "vector_fuser")) {
    return VectorFuserArg(*fuser);
  }
  if (auto fuser =
          typed_kwarg<std::shared_ptr<vector_fuser::BaseVectorFuser>>(kwargs, "vector_fuser")) {
    return VectorFuserArg(std::shared_ptr<const vector_fuser::BaseVectorFuser>(*fuser));
  }
  if (auto member = typed_kwarg<schema::VectorFuserType>(kwargs, "vector_fuser")) {
    return VectorFuserArg(*member);
  }
  if (!kwargs.is_json("vector_fuser")) {
    wrong_kind(kwargs, "vector_fuser", "a vector fuser");
  }
  const Json& value = kwargs.json("vector_fuser");
  if (value.is_null()) {
    return std::nullopt;
  }
  if (value.is_string()) {
    return VectorFuserArg(value.get<std::string>());
  }
  return VectorFuserArg(value);
}

const std::set<schema::AttachmentType>& no_attachments() {
  // Allocated and not freed, so the returned reference stays valid even while other statics are
  // being destroyed at exit.
  static const auto* empty = new std::set<schema::AttachmentType>();
  return *empty;
}

// Whether a failure that leaves the retry keeps its identity.
bool keeps_identity(const std::exception_ptr& error) {
  // Cancellation is tested on the pointer first, so it is not mistaken for a provider failure and
  // translated.
  if (morv_core::is_cancellation(error)) {
    return true;
  }
  try {
    // Rethrowing is how the stored exception's type is found. Invoker errors, timeouts and
    // unimplemented calls keep their type; for everything else the answer is false and
    // `_invoke_with_span` translates the error.
    std::rethrow_exception(error);
  } catch (const exceptions::BaseInvokerError&) {
    return true;
  } catch (const morv_core::TimeoutError&) {
    return true;
  } catch (const morv_core::NotImplementedError&) {
    return true;
  } catch (...) {
    return false;
  }
}

// Reduces a MIME type to the name compared with the supported types: "image/png" gives "image",
// and a major part listed in `DOCUMENT_MIME_TYPES` gives the document type's name. Exactly one
// slash is required, so "png" fails with "got 1" and "a/b/c" with "got 3".
std::string attachment_kind(const Attachment& attachment) {
  const std::string& mime = attachment.mime_type;
  const auto slash = mime.find('/');
  if (slash == std::string::npos || mime.find('/', slash + 1) != std::string::npos) {
    throw morv_core::ValueError("not enough values to unpack (expected 2, got " +
                                std::to_string(slash == std::string::npos ? 1 : 3) +
                                "): the MIME type " + morv_core::py_repr_str(mime) +
                                " is not two parts around '/'");
  }
  std::string major = mime.substr(0, slash);
  if (DOCUMENT_MIME_TYPES->contains(major)) {
    return std::string(morv_core::to_string(schema::AttachmentType::kDocument));
  }
  return major;
}

}  // namespace

// `detail` finishes the sentence begun by "It holds", so pass a phrase with its own full stop,
// such as "2 vectors for 3 inputs."
void throw_malformed_answer(const std::string& class_name, const std::string& detail) {
  throw exceptions::ProviderInternalError(
      {.message = std::string(kMalformedAnswerMessage) + " It holds " + detail,
       .class_name = class_name});
}

const std::vector<std::string_view>& EMInvokerOptions::names() {
  // Subclasses append this list to their own argument names, as the Cohere invoker does. A new
  // option needs its name here and a read in `from_kwargs`.
  static const auto* names = new std::vector<std::string_view>{
      "default_hyperparameters", "retry_config",  "truncation_config", "vector_fuser",
      "client_config",           "content_policy"};
  return *names;
}

// An option that is absent stays unset, which `initialize` later turns into its default. The
// values are only sorted by type here; the `_build_` methods interpret them.
EMInvokerOptions EMInvokerOptions::from_kwargs(const morv_core::Kwargs& kwargs) {
  EMInvokerOptions options;
  if (auto value = mapping_or_none_kwarg(kwargs, "default_hyperparameters")) {
    options.default_hyperparameters = std::move(*value);
  }
  if (kwargs.contains("retry_config")) {
    options.retry_config =
        arg_kwarg<RetryConfigArg, morv_core::RetryConfig>(kwargs, "retry_config");
  }
  if (kwargs.contains("truncation_config")) {
    options.truncation_config =
        arg_kwarg<TruncationConfigArg, schema::TruncationConfig>(kwargs, "truncation_config");
  }
  if (kwargs.contains("vector_fuser")) {
    options.vector_fuser = fuser_kwarg(kwargs);
  }
  if (kwargs.contains("client_config")) {
    options.client_config = arg_kwarg<ClientConfigArg, std::shared_ptr<const schema::ClientConfig>>(
        kwargs, "client_config");
  }
  if (kwargs.contains("content_policy")) {
    options.content_policy =
        arg_kwarg<ContentPolicyArg, std::shared_ptr<const schema::content_policy::ContentPolicy>>(
            kwargs, "content_policy");
  }
  return options;
}

// Only stores the arguments. The rest waits for `initialize`, because a virtual call such as
// `class_name()` made from this constructor would not reach the subclass.
BaseEMInvoker::BaseEMInvoker(schema::ModelId model_id, EMInvokerOptions options)
    : model_id_(std::move(model_id)), options_(std::move(options)) {}

BaseEMInvoker::~BaseEMInvoker() = default;

void BaseEMInvoker::initialize() {
  // Anything but a non-empty object leaves the member as it was; `run` replaces a null with an
  // empty object.
  if (options_.default_hyperparameters && options_.default_hyperparameters->is_object() &&
      !options_.default_hyperparameters->empty()) {
    default_hyperparameters_ = *options_.default_hyperparameters;
  }
  retry_config_ = _build_retry_config(options_.retry_config);
  truncation_config_ = _build_truncation_config(options_.truncation_config);
  vector_fuser_ = _build_vector_fuser(options_.vector_fuser);
  content_policy_ = _build_content_policy(options_.content_policy);
  // The logger has to exist before the warning just below, and it takes the subclass's name.
  logger_.emplace(morv_core::LoggerManager().get_logger(class_name()));
  if (options_.client_config && !_supports_client_config()) {
    _logger().warning("client_config is not supported by %r. Ignoring client_config.",
                      class_name());
  }
  // After these steps the configuration comes from one of three sources: the given object, the
  // given non-empty mapping, or an empty mapping. An absent option, a null pointer, JSON null and
  // {} all end in the last case, so later code has one default to deal with.
  client_config_ = nullptr;
  if (options_.client_config) {
    if (const auto* config =
            std::get_if<std::shared_ptr<const schema::ClientConfig>>(&*options_.client_config)) {
      client_config_ = *config;
    } else if (const Json& fields = std::get<Json>(*options_.client_config);
               !fields.is_null() && !fields.empty()) {
      client_config_ = schema::ClientConfig::from_json(fields);
    }
  }
  if (!client_config_) {
    client_config_ = schema::ClientConfig::from_json(Json::object());
  }
  translator_ =
      std::make_shared<const exceptions::InvokerErrorTranslator>(model_id_.provider, class_name());
  // Needs both the retry configuration and the translator, so it follows the creation of each. The
  // same `translator_` also serves failures handled outside the retry, in `run` and
  // `_invoke_with_span`.
  retry_config_ = retry_config_.with_error_translator(*translator_);
  // What was read stays in the fields above; the arguments are not kept.
  options_ = EMInvokerOptions{};
}

std::string BaseEMInvoker::model_provider() const {
  return std::string(morv_core::to_string(model_id_.provider));
}

// An unset option and JSON null both give the default timeout. An empty mapping is not null, so it
// goes to `from_json` and takes the defaults defined there.
morv_core::RetryConfig BaseEMInvoker::_build_retry_config(
    const std::optional<RetryConfigArg>& arg) {
  if (!arg) {
    return morv_core::RetryConfig::with_timeout(INVOKER_DEFAULT_TIMEOUT);
  }
  if (const auto* config = std::get_if<morv_core::RetryConfig>(&*arg)) {
    return *config;
  }
  const Json& fields = std::get<Json>(*arg);
  if (fields.is_null()) {
    return morv_core::RetryConfig::with_timeout(INVOKER_DEFAULT_TIMEOUT);
  }
  return morv_core::RetryConfig::from_json(fields);
}

// Unset and null both mean no truncation, and `_truncate_input` then returns its input as it is.
std::optional<schema::TruncationConfig> BaseEMInvoker::_build_truncation_config(
    const std::optional<TruncationConfigArg>& arg) {
  if (!arg) {
    return std::nullopt;
  }
  if (const auto* config = std::get_if<schema::TruncationConfig>(&*arg)) {
    return *config;
  }
  const Json& fields = std::get<Json>(*arg);
  if (fields.is_null()) {
    return std::nullopt;
  }
  return schema::TruncationConfig::from_json(fields);
}

// A null result turns fusion off, which `_validate_content`, `_prepare_vector_fusion` and
// `_fuse_vectors` each test for. A mapping selects a fuser by "type" and passes its other entries
// as options: {"type": "sum"} builds the "sum" fuser with no options.
std::shared_ptr<const vector_fuser::BaseVectorFuser> BaseEMInvoker::_build_vector_fuser(
    const std::optional<VectorFuserArg>& arg) {
  if (!arg) {
    return nullptr;
  }
  if (const auto* fuser =
          std::get_if<std::shared_ptr<const vector_fuser::BaseVectorFuser>>(&*arg)) {
    return *fuser;
  }
  if (const auto* member = std::get_if<schema::VectorFuserType>(&*arg)) {
    return vector_fuser::build_vector_fuser(*member);
  }
  if (const auto* value = std::get_if<std::string>(&*arg)) {
    return vector_fuser::build_vector_fuser(*value);
  }
  const Json& fields = std::get<Json>(*arg);
  if (fields.is_null()) {
    return nullptr;
  }
  // `fuser_kwarg` has already unwrapped JSON strings, so this case serves options that were filled
  // in directly.
  if (fields.is_string()) {
    return vector_fuser::build_vector_fuser(fields.get<std::string>());
  }
  if (!fields.is_object()) {
    throw morv_core::TypeError("vector_fuser must be a fuser, a fuser type or a mapping");
  }
  // Works on a copy: the caller's mapping keeps its "type".
  morv_core::Kwargs options = morv_core::Kwargs::from_json(fields);
  auto type = options.pop("type");
  if (!type) {
    throw morv_core::ValueError("Missing the 'type' key in the vector fuser configuration.");
  }
  // The popped value may hold something other than JSON, which has no JSON text to show; the
  // message then says "<object>".
  const Json* type_value = std::get_if<Json>(&*type);
  if (type_value == nullptr || !type_value->is_string()) {
    throw morv_core::ValueError(
        "Invalid vector fuser type: " +
        (type_value ? morv_core::py_repr(*type_value) : std::string("<object>")) +
        ". Valid options: {<VectorFuserType.AVERAGE: 'average'>, <VectorFuserType.SUM: 'sum'>}");
  }
  return vector_fuser::build_vector_fuser(type_value->get<std::string>(), options);
}

// A null result means no policy, and `_enforce_content_policy` passes the content through.
std::shared_ptr<const schema::content_policy::ContentPolicy> BaseEMInvoker::_build_content_policy(
    const std::optional<ContentPolicyArg>& arg) {
  if (!arg) {
    return nullptr;
  }
  if (const auto* policy =
          std::get_if<std::shared_ptr<const schema::content_policy::ContentPolicy>>(&*arg)) {
    return *policy;
  }
  const Json& fields = std::get<Json>(*arg);
  if (fields.is_null()) {
    return nullptr;
  }
  return std::make_shared<const schema::content_policy::ContentPolicy>(
      schema::content_policy::ContentPolicy::from_json(fields));
}

// --- invoke ----------------------------------------------------------------

boost::asio::awaitable<EMResult> BaseEMInvoker::invoke(EMInput content,
                                                       std::optional<Json> hyperparameters,
                                                       std::optional<Json> trace_attributes) {
  // The shape of the input decides the shape of the result: a list gives a list of vectors even
  // when it has one item, while a single content gives one vector.
  if (auto* list = std::get_if<std::vector<EMContent>>(&content)) {
    co_return EMResult(co_await run(std::move(*list), true, std::move(hyperparameters),
                                    std::move(trace_attributes)));
  }
  std::vector<EMContent> single;
  single.push_back(std::move(std::get<EMContent>(content)));
  auto vectors = co_await run(std::move(single), false, std::move(hyperparameters),
                              std::move(trace_attributes));
  // Element 0 exists because `checked_invoke` refuses an answer whose count differs from the
  // inputs, and fusion returns one vector per original item.
  co_return EMResult(std::move(vectors.at(0)));
}

boost::asio::awaitable<Vector> BaseEMInvoker::invoke_one(EMContent content,
                                                         std::optional<Json> hyperparameters,
                                                         std::optional<Json> trace_attributes) {
  std::vector<EMContent> single;
  single.push_back(std::move(content));
  // `false` tells `_format_hyperparameters` that this was a single input, which the one-element
  // list alone would not show.
  auto vectors = co_await run(std::move(single), false, std::move(hyperparameters),
                              std::move(trace_attributes));
  co_return std::move(vectors.at(0));
}

boost::asio::awaitable<std::vector<Vector>> BaseEMInvoker::invoke_many(
    std::vector<EMContent> content, std::optional<Json> hyperparameters,
    std::optional<Json> trace_attributes) {
  co_return co_await run(std::move(content), true, std::move(hyperparameters),
                         std::move(trace_attributes));
}

// Everything up to the provider call happens once, outside the span and the retry. A validation or
// policy error therefore reaches the caller untranslated and without an attempt being made.
boost::asio::awaitable<std::vector<Vector>> BaseEMInvoker::run(
    std::vector<EMContent> content, bool is_list, std::optional<Json> hyperparameters,
    std::optional<Json> trace_attributes) {
  _logger().info("Invoking " + morv_core::py_repr_str(model_id_.to_log_string()));
  const Json traces =
      utils::validate_trace_attributes(trace_attributes.value_or(Json()), _logger());
  // The call's hyperparameters replace the defaults as a whole; nothing is merged. With defaults
  // {"a": 1} and a call passing {"b": 2}, only "b" is sent. Passing JSON null explicitly gives an
  // empty object, not the defaults.
  Json chosen = hyperparameters ? std::move(*hyperparameters) : default_hyperparameters_;
  if (chosen.is_null()) {
    chosen = Json::object();
  }
  const Json formatted_hyperparameters = _format_hyperparameters(std::move(chosen), is_list);

  _validate_content(content);
  // The order matters: the policy sees tuples whole, flattening then separates their members, and
  // truncation cuts each text on its own. The steps after flattening must not add, drop or reorder
  // items, since `blueprint` refers to their positions.
  content = _enforce_content_policy(std::move(content));
  auto [flattened, blueprint] = _prepare_vector_fusion(std::move(content));
  flattened = _truncate_input(std::move(flattened));
  const std::vector<FormattedContent> formatted = _format_content(std::move(flattened));

  std::vector<Vector> vectors =
      co_await _invoke_with_span(formatted, formatted_hyperparameters, traces);

  // Fusion runs after the provider call's span is finished with, so its failures are translated
  // here and not recorded there. Cancellation leaves unchanged.
  std::exception_ptr failure;
  try {
    vectors = co_await _fuse_vectors(std::move(vectors), blueprint);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    if (morv_core::is_cancellation(failure)) {
      std::rethrow_exception(failure);
    }
    std::rethrow_exception((*translator_)(failure));
  }
  co_return vectors;
}

morv_core::Json BaseEMInvoker::_format_hyperparameters(Json hyperparameters, bool) const {
  return hyperparameters;
}

// --- Preparation -----------------------------------------------------------

const std::set<schema::AttachmentType>& BaseEMInvoker::_supported_attachments() const {
  return no_attachments();
}

// Checks the list as a whole first, then each part, so a class without attachments or fusion gives
// its general message before any complaint about a single type.
void BaseEMInvoker::_validate_content(const std::vector<EMContent>& content) const {
  std::vector<const Attachment*> attachments;
  bool has_mixed = false;
  for (const EMContent& item : content) {
    // A null pointer is skipped here because `repr()` is called on the collected attachments;
    // `_validate_content_type` rejects it below.
    if (const auto* attachment = std::get_if<AttachmentPtr>(&item); attachment && *attachment) {
      attachments.push_back(attachment->get());
    } else if (std::holds_alternative<EMTuple>(item)) {
      has_mixed = true;
    }
  }
  // Only attachments standing alone in the list are collected. Those inside a tuple are checked
  // member by member in the last loop.
  if (_supported_attachments().empty() && !attachments.empty()) {
    std::string listed;
    for (const Attachment* attachment : attachments) {
      listed += (listed.empty() ? "" : ", ") + attachment->repr();
    }
    throw morv_core::ValueError("The " + morv_core::py_repr_str(class_name()) +
                                " does not support attachments: [" + listed + "].");
  }
  // A tuple needs either a class that embeds mixed content itself or a fuser to combine its
  // members' vectors.
  if (!_mix_modalities() && !vector_fuser_ && has_mixed) {
    throw morv_core::ValueError(
        "The " + morv_core::py_repr_str(class_name()) +
        " does not support mixed modalities. Please provide a vector fuser to embed mixed "
        "modality contents.");
  }
  for (const EMContent& item : content) {
    if (const auto* tuple = std::get_if<EMTuple>(&item)) {
      for (const EMPart& member : *tuple) {
        _validate_content_type(member);
      }
    } else if (const auto* text = std::get_if<std::string>(&item)) {
      _validate_content_type(EMPart(*text));
    } else {
      _validate_content_type(EMPart(std::get<AttachmentPtr>(item)));
    }
  }
}

void BaseEMInvoker::_validate_content_type(const EMPart& content) const {
  if (std::holds_alternative<std::string>(content)) {
    return;
  }
  // Texts have already returned, so the other alternative must be an attachment pointer, possibly
  // null.
  const AttachmentPtr& attachment = std::get<AttachmentPtr>(content);
  if (!attachment) {
    throw morv_core::ValueError("Content must be a string or Attachment. Invalid content: None.");
  }
  const std::string kind = attachment_kind(*attachment);
  std::string supported;
  // The list for the error message grows during the search and is used only when no type matches.
  for (schema::AttachmentType type : _supported_attachments()) {
    if (kind == morv_core::to_string(type)) {
      return;
    }
    supported += (supported.empty() ? "" : ", ") + std::string(morv_core::to_string(type));
  }
  throw morv_core::ValueError("Unsupported attachment type: " + kind + ". Supported types: " +
                              (supported.empty() ? "None" : supported) + ".");
}

std::vector<EMContent> BaseEMInvoker::_enforce_content_policy(
    std::vector<EMContent> content) const {
  if (!content_policy_) {
    return content;
  }
  // Yields one enforced item for each input item, in the same order; an exception from the policy
  // stops the whole call.
  std::vector<EMContent> enforced;
  enforced.reserve(content.size());
  for (const EMContent& item : content) {
    enforced.push_back(content_policy_->enforce(item));
  }
  return enforced;
}

// Spreads tuples out so that each member is embedded separately, and records how to put them
// together again. The items "a", ("b", image), "c" become "a", "b", image, "c" with blueprint 0,
// [1, 2], 3.
std::pair<std::vector<EMContent>, FusionBlueprint> BaseEMInvoker::_prepare_vector_fusion(
    std::vector<EMContent> content) const {
  // Without a fuser tuples stay whole and the blueprint is empty; `_fuse_vectors` tests the same
  // condition and does not read it.
  if (!vector_fuser_) {
    return {std::move(content), {}};
  }
  std::vector<EMContent> flattened;
  flattened.reserve(content.size());
  FusionBlueprint blueprint;
  blueprint.reserve(content.size());
  for (EMContent& item : content) {
    if (auto* tuple = std::get_if<EMTuple>(&item)) {
      std::vector<std::size_t> positions;
      positions.reserve(tuple->size());
      for (EMPart& member : *tuple) {
        // The size before insertion is the index the member is about to take.
        positions.push_back(flattened.size());
        if (auto* text = std::get_if<std::string>(&member)) {
          flattened.emplace_back(std::move(*text));
        } else {
          flattened.emplace_back(std::move(std::get<AttachmentPtr>(member)));
        }
      }
      blueprint.emplace_back(std::move(positions));
    } else {
      blueprint.emplace_back(flattened.size());
      flattened.push_back(std::move(item));
    }
  }
  return {std::move(flattened), std::move(blueprint)};
}

std::vector<EMContent> BaseEMInvoker::_truncate_input(std::vector<EMContent> content) const {
  if (!truncation_config_) {
    return content;
  }
  for (EMContent& item : content) {
    if (auto* text = std::get_if<std::string>(&item)) {
      *text = _truncate_string(std::move(*text));
    } else if (auto* tuple = std::get_if<EMTuple>(&item)) {
      // Tuples are still present only when no fuser is set; otherwise `_prepare_vector_fusion` has
      // already taken them apart. Each text member gets the full limit, and attachments are left
      // alone.
      for (EMPart& member : *tuple) {
        if (auto* part = std::get_if<std::string>(&member)) {
          *part = _truncate_string(std::move(*part));
        }
      }
    }
  }
  return content;
}

// Requires `truncation_config_` to be set, which `_truncate_input` checks. Lengths are counted
// with the UTF-8 helpers, not in bytes, so a cut does not fall inside a character.
std::string BaseEMInvoker::_truncate_string(std::string text) const {
  const auto max_length = static_cast<std::size_t>(truncation_config_->max_length);
  const std::size_t length = morv_core::utf8_length(text);
  if (length <= max_length) {
    return text;
  }
  // The side names the end that is cut off: with a limit of 3, "abcde" becomes "cde" for left and
  // "abc" otherwise.
  if (truncation_config_->truncate_side == schema::TruncateSide::kLeft) {
    _logger().info("Truncating " + std::to_string(length) + " characters, keeping the last " +
                   std::to_string(max_length) + " characters.");
    return std::string(morv_core::utf8_suffix(text, max_length));
  }
  _logger().info("Truncating " + std::to_string(length) + " characters, keeping the first " +
                 std::to_string(max_length) + " characters.");
  return std::string(morv_core::utf8_prefix(text, max_length));
}

std::vector<FormattedContent> BaseEMInvoker::_format_content(std::vector<EMContent> content) const {
  std::vector<FormattedContent> formatted;
  formatted.reserve(content.size());
  for (EMContent& item : content) {
    // `EMContent` is itself a variant, so the alternative is named by index and not left to
    // conversion rules. The content stays unparsed here; a subclass can turn it into JSON later,
    // inside `_invoke`.
    formatted.emplace_back(std::in_place_index<0>, std::move(item));
  }
  return formatted;
}

// A helper for subclasses whose requests take one JSON value per item. Items that are already JSON
// are copied as they are, the others go through `_parse_content`, and a tuple is refused. Output
// and input positions match.
std::vector<Json> BaseEMInvoker::_parse_texts_and_images(
    const std::vector<FormattedContent>& content) const {
  std::vector<Json> parsed;
  parsed.reserve(content.size());
  for (const FormattedContent& item : content) {
    const auto* input = std::get_if<EMContent>(&item);
    if (input == nullptr) {
      parsed.push_back(std::get<Json>(item));
    } else if (const auto* text = std::get_if<std::string>(input)) {
      parsed.push_back(_parse_content(*text));
    } else if (const auto* image = std::get_if<schema::AttachmentPtr>(input)) {
      parsed.push_back(_parse_content(*image));
    } else {
      throw morv_core::TypeError(class_name() + " embeds texts and images only");
    }
  }
  return parsed;
}

Json BaseEMInvoker::_parse_content(const EMPart& content) const {
  if (const auto* attachment = std::get_if<AttachmentPtr>(&content); attachment && *attachment) {
    // `URLAttachment` is also an `Attachment`, so it has to be tested first or the general parser
    // would take it.
    if (const auto* url = dynamic_cast<const URLAttachment*>(attachment->get())) {
      return _parse_url_attachment(*url);
    }
    return _parse_attachment(**attachment);
  }
  if (const auto* text = std::get_if<std::string>(&content)) {
    return _parse_text(*text);
  }
  // Reached by a null attachment pointer, as every text has returned above.
  throw morv_core::ValueError("Text is not supported.");
}

// This and the next two parsers refuse by default. A subclass overrides the ones for the kinds it
// accepts, and any other kind fails when `_parse_content` dispatches to it.
Json BaseEMInvoker::_parse_url_attachment(const URLAttachment&) const {
  throw morv_core::ValueError("`URLAttachment` is not supported.");
}

Json BaseEMInvoker::_parse_attachment(const Attachment&) const {
  throw morv_core::ValueError("`Attachment` is not supported.");
}

Json BaseEMInvoker::_parse_text(const std::string&) const {
  throw morv_core::ValueError("Text is not supported.");
}

// --- The provider call -----------------------------------------------------

std::string BaseEMInvoker::_get_otel_provider_name() const {
  return std::string(schema::otel_provider_name(model_id_.provider));
}

boost::asio::awaitable<std::vector<Vector>> BaseEMInvoker::_invoke(
    const std::vector<FormattedContent>&, const Json&) {
  throw morv_core::NotImplementedError("");
  // Not reached, but `co_return` makes the function a coroutine, so the exception appears when the
  // result is awaited and not at the call. `keeps_identity` lets that error type through
  // untranslated.
  co_return std::vector<Vector>{};
}

platform::otel::Span BaseEMInvoker::_build_invoke_span(const Json& trace_attributes) const {
  return observability::start_model_call_span("embeddings", _get_otel_provider_name(),
                                              model_name().value_or(""), trace_attributes);
}

// Wraps one attempt and checks its answer. Since the retry calls this method and not `_invoke`, a
// malformed answer fails the attempt in the same way as a failed request.
boost::asio::awaitable<std::vector<Vector>> BaseEMInvoker::checked_invoke(
    const std::vector<FormattedContent>& content, const Json& hyperparameters) {
  std::vector<Vector> vectors;
  std::exception_ptr malformed;
  try {
    vectors = co_await _invoke(content, hyperparameters);
  } catch (const platform::MalformedEmbeddingError&) {
    malformed = std::current_exception();
  }
  if (malformed) {
    // The caught error travels along as the cause, so the reader's own detail is not lost behind
    // the general message.
    throw exceptions::ProviderInternalError({.message = std::string(kMalformedAnswerMessage),
                                             .class_name = class_name(),
                                             .error = exceptions::RawError(malformed)});
  }
  // Later steps index by position, and the single-input entry points take element 0, so a wrong
  // count must stop here.
  if (vectors.size() != content.size()) {
    throw_malformed_answer(class_name(), std::to_string(vectors.size()) + " vectors for " +
                                             std::to_string(content.size()) + " inputs.");
  }
  for (const Vector& vector : vectors) {
    if (vector.empty()) {
      throw_malformed_answer(class_name(), "an empty vector.");
    }
  }
  co_return vectors;
}

boost::asio::awaitable<std::vector<Vector>> BaseEMInvoker::_invoke_with_span(
    const std::vector<FormattedContent>& content, const Json& hyperparameters,
    const Json& trace_attributes) {
  // One span covers all attempts of the call, as it is opened before the retry starts.
  platform::otel::Span span = _build_invoke_span(trace_attributes);
  // Declared after `span` and so destroyed before it, on normal return and on an exception alike.
  const morv_inference::internal::SpanEnd end_span(span);
  std::optional<std::vector<Vector>> vectors;
  std::exception_ptr failure;
  try {
    // The lambda makes a fresh `checked_invoke` for each attempt, since an awaitable can be
    // awaited only once. It holds references to the arguments, and `std::cref` avoids copying the
    // configuration, so the invoker and the caller's content must outlive the call.
    auto attempts = morv_core::retry(
        [this, &content, &hyperparameters]() { return checked_invoke(content, hyperparameters); },
        std::cref(retry_config_));
    auto call = observability::in_call_span(span, std::move(attempts));
    vectors = co_await std::move(call);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Translation comes before recording, so the span shows the same error that the caller
    // receives.
    if (!keeps_identity(failure)) {
      failure = (*translator_)(failure);
    }
    observability::record_call_failure(span, failure);
    std::rethrow_exception(failure);
  }
  co_return std::move(*vectors);
}

// Reverses `_prepare_vector_fusion` in two passes: the first starts a fusion for each tuple, the
// second lays out the result. With blueprint 0, [1, 2], 3 and vectors v0 to v3, the fusion f of v1
// and v2 gives v0, f, v3.
boost::asio::awaitable<std::vector<Vector>> BaseEMInvoker::_fuse_vectors(
    std::vector<Vector> vectors, const FusionBlueprint& blueprint) const {
  if (!vector_fuser_) {
    co_return vectors;
  }
  std::vector<boost::asio::awaitable<Vector>> fusions;
  for (const BlueprintEntry& entry : blueprint) {
    if (const auto* positions = std::get_if<std::vector<std::size_t>>(&entry)) {
      std::vector<Vector> members;
      members.reserve(positions->size());
      for (std::size_t position : *positions) {
        // Moving is possible because the blueprint names each position once; a repeated position
        // would find an emptied vector.
        members.push_back(std::move(vectors.at(position)));
      }
      fusions.push_back(vector_fuser_->fuse(std::move(members)));
    }
  }
  std::vector<Vector> fused = co_await morv_core::parallel_gather(std::move(fusions));
  std::vector<Vector> result;
  result.reserve(blueprint.size());
  // Counts the tuples passed so far. It relies on the gathered results coming in the order in
  // which the fusions were added.
  std::size_t next_fused = 0;
  for (const BlueprintEntry& entry : blueprint) {
    if (const auto* position = std::get_if<std::size_t>(&entry)) {
      result.push_back(std::move(vectors.at(*position)));
    } else {
      result.push_back(std::move(fused.at(next_fused++)));
    }
  }
  co_return result;
}

// The base holds no client, so there is nothing to close; `co_return` makes this an awaitable that
// finishes at once.
boost::asio::awaitable<void> BaseEMInvoker::release_resources() {
  co_return;
}

}  // namespace morv_inference::em_invoker
