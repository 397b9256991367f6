/*
 * Holds the behaviour that language-model invokers share: one-time setup, changes of tools and
 * response schema, copying, and the fallback bodies of the hooks. The constructor only stores the
 * options; `initialize` must run once afterwards, turning them into members and finishing with
 * `_build_config`, which derives the request configuration from those members. Later changes of
 * tools or schema rebuild that configuration and roll back when the rebuild fails. Message parts
 * go through `_parse_content` to one hook per kind, and the base hooks refuse, so a subclass
 * supports just the kinds it overrides. Groups of operations are created on first use and belong
 * to one invoker, so a copy begins with an empty set.
 */
#include "morv_inference/lm_invoker/lm_invoker.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/exceptions/error_extractor/error_extractor_registry.hpp"
#include "morv_inference/exceptions/error_translator.hpp"
#include "morv_inference/internal/invoker_arguments.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"
#include "morv_inference/lm_invoker/internal/json_schema_rewrite.hpp"
#include "morv_inference/lm_invoker/operations/base_operations.hpp"
#include "morv_inference/lm_invoker/operations/skill_operations.hpp"
#include "morv_inference/observability/lm_span_attribute_setter.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "morv_inference/schema/content_policy/content_policy.hpp"
#include "morv_inference/schema/otel.hpp"

namespace morv_inference::lm_invoker {

using morv_core::Json;
using morv_core::Kwargs;
using morv_core::to_string;
using schema::AttachmentType;
using schema::Message;
using schema::MessageContent;

namespace {

// A deprecated single transformer counts when it is neither none nor empty.
template <class Arg>
bool is_given(const std::optional<Arg>& arg) {
  if (!arg) {
    return false;
  }
  if (const auto* name = std::get_if<std::string>(&*arg)) {
    return !name->empty();
  }
  if (const auto* kwargs = std::get_if<Kwargs>(&*arg)) {
    return !kwargs->empty();
  }
  // Other alternatives, such as a ready configuration object, count as given without a look at
  // their contents.
  return true;
}

const std::set<AttachmentType>& no_attachments() {
  // Allocated once and never freed, so references handed out stay valid even while other static
  // objects are being destroyed at exit.
  static const auto* empty = new std::set<AttachmentType>();
  return *empty;
}

const Json& empty_mapping() {
  // Shared by `_required_config` and `_default_config`; kept for the life of the process like the
  // set above.
  static const auto* empty = new Json(Json::object());
  return *empty;
}

// Yields once to the event loop, as the refusing hooks do before they raise.
boost::asio::awaitable<void> yield_once() {
  // `post` queues the rest of the coroutine on its own executor instead of resuming it inline, so
  // other ready work can run first.
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

struct BaseLMInvoker::Namespaces {
  // Each pointer stays null until its accessor is first called; `clone` relies on this to tell
  // whether a prompt namespace was ever used.
  std::unique_ptr<operations::BatchOperations> batch;
  std::unique_ptr<operations::DataStoreOperations> data_store;
  std::unique_ptr<operations::FileOperations> file;
  std::unique_ptr<operations::PromptOperations> prompt;
  std::unique_ptr<operations::SkillOperations> skill;
};

// Virtual calls made from a constructor do not reach the subclass, so nothing is interpreted here.
// The options wait in `pending_options_` until `initialize` runs on the complete object.
BaseLMInvoker::BaseLMInvoker(schema::ModelId model_id, LMInvokerOptions options)
    : model_id_(std::move(model_id)),
      pending_options_(std::make_unique<LMInvokerOptions>(std::move(options))),
      namespaces_(std::make_unique<Namespaces>()) {}

// Copies the finished settings but leaves out two things. `pending_options_` is not taken over, so
// a copy counts as initialized and calling `initialize` on it throws. The namespaces start empty
// because each operations object is built for one particular invoker. The
// `enable_shared_from_this` base is default-constructed, since the copy needs an owner of its own.
// A member added to the class must be added to this list too, or copies will lose it.
BaseLMInvoker::BaseLMInvoker(const BaseLMInvoker& other)
    : std::enable_shared_from_this<BaseLMInvoker>(),
      model_id_(other.model_id_),
      default_config_(other.default_config_),
      tools_(other.tools_),
      native_tools_(other.native_tools_),
      tool_dict_(other.tool_dict_),
      response_schema_(other.response_schema_),
      thinking_(other.thinking_),
      retry_config_(other.retry_config_),
      client_config_(other.client_config_),
      content_policy_(other.content_policy_),
      input_transformers_(other.input_transformers_),
      output_transformers_(other.output_transformers_),
      builtin_config_(other.builtin_config_),
      error_extractor_(other.error_extractor_),
      span_setter_(other.span_setter_),
      logger_instance_(other.logger_instance_),
      namespaces_(std::make_unique<Namespaces>()) {}

// Defined here because `Namespaces` is complete only in this source file, and destroying the
// `unique_ptr` to it needs the full type.
BaseLMInvoker::~BaseLMInvoker() = default;

// The order of steps matters: the tool, schema and thinking members must be in place before
// `_build_config` runs at the end, since an override may read them.
void BaseLMInvoker::initialize() {
  // A null pointer means the options were already consumed, by an earlier call or because this
  // object is a copy.
  if (!pending_options_) {
    throw morv_core::RuntimeError(morv_core::py_repr_str(class_name()) +
                                  " is already initialized.");
  }
  // Moving into a local empties the member at once and frees the options on return. It also means
  // that an instance whose setup threw cannot be set up again: a second call reports it as already
  // initialized.
  const std::unique_ptr<LMInvokerOptions> options = std::move(pending_options_);

  // Checked first, so a bad schema is rejected before any member has been filled.
  _validate_response_schema(options->response_schema);
  if (options->client_config && !_supports_client_config()) {
    _logger().warning("client_config is not supported by %r. Ignoring client_config.",
                      class_name());
  }
  // Runs whether or not the warning was given; the warning does not clear the option.
  client_config_ = morv_inference::internal::client_config_from(options->client_config);
  content_policy_ = _build_content_policy(options->content_policy);
  // A missing value and a JSON null both fall back to the class defaults. An empty object does
  // not: passing `{}` stores `{}` and so switches the defaults off.
  if (options->default_hyperparameters && !options->default_hyperparameters->is_null()) {
    // Checked here rather than at the first call, which would read a list's
    // items as argument names.
    if (!options->default_hyperparameters->is_object()) {
      morv_inference::internal::wrong_kind(
          class_name(), "default_hyperparameters", "a mapping",
          morv_core::py_type_name(*options->default_hyperparameters));
    }
    default_config_ = *options->default_hyperparameters;
  } else {
    default_config_ = _default_config();
  }
  response_schema_ = options->response_schema;
  thinking_ = _normalize_thinking_config(options->thinking);
  if (options->output_analytics) {
    _logger().warning(
        "The `output_analytics` parameter is deprecated and will be removed in v0.7.0. LM "
        "invocation output metadata is always included.");
  }
  retry_config_ = _build_retry_config(options->retry_config);
  // Attached after the retry configuration is built, so that the translator carries this invoker's
  // provider and the concrete class name whatever form the caller's configuration had.
  retry_config_ = retry_config_.with_error_translator(
      exceptions::InvokerErrorTranslator(model_id_.provider, class_name()));
  error_extractor_ = exceptions::error_extractor::get_error_extractor(model_id_.provider)->create();
  span_setter_ = std::make_shared<const observability::LMSpanAttributeSetter>(_logger());
  input_transformers_.clear();
  // A list that was not given is treated as an empty one. The order of the arguments is kept in
  // the stored configurations.
  for (const InputTransformerArg& arg :
       options->input_transformers.value_or(std::vector<InputTransformerArg>{})) {
    input_transformers_.push_back(input_transformer::InputTransformerConfig::from_config(arg));
  }
  output_transformers_.clear();
  for (const OutputTransformerArg& arg :
       options->output_transformers.value_or(std::vector<OutputTransformerArg>{})) {
    output_transformers_.push_back(output_transformer::OutputTransformerConfig::from_config(arg));
  }
  // Must follow the two loops above, because it detects a conflict by looking at whether the lists
  // are already filled.
  _handle_deprecated_io_transformers(options->input_transformer, options->output_transformer);
  _build_tools(options->tools.value_or(std::vector<schema::LMTool>{}));
  // Last, so that an override sees the final tools, schema, thinking and default configuration.
  _build_config();
}

// A subclass that can use a client configuration returns true, which silences the warning in
// `initialize`.
bool BaseLMInvoker::_supports_client_config() const {
  return false;
}

// Reduces the accepted forms to one. A ready configuration is returned as it is, while a bare
// `true` becomes an enabled configuration with no second argument and an empty mapping. The JSON
// value `true` gives the same result as the C++ one.
schema::ThinkingConfig BaseLMInvoker::_normalize_thinking_config(const ThinkingArg& thinking) {
  if (const auto* config = std::get_if<schema::ThinkingConfig>(&thinking)) {
    return *config;
  }
  if (const auto* enabled = std::get_if<bool>(&thinking)) {
    return schema::ThinkingConfig::create(*enabled, std::nullopt, Json::object());
  }
  const Json& value = std::get<Json>(thinking);
  if (value.is_object()) {
    return schema::ThinkingConfig::from_json(value);
  }
  if (value.is_boolean()) {
    return schema::ThinkingConfig::create(value.get<bool>(), std::nullopt, Json::object());
  }
  // Reached by JSON that is neither an object nor a boolean. Null is included, so it is an error
  // and not a way of saying "off".
  throw morv_core::TypeError("`thinking` must be a bool, ThinkingConfig, or dict[str, Any].");
}

morv_core::RetryConfig BaseLMInvoker::_build_retry_config(
    const std::optional<RetryConfigArg>& retry_config) {
  return morv_inference::internal::build_retry_config(retry_config);
}

std::shared_ptr<const schema::content_policy::ContentPolicy> BaseLMInvoker::_build_content_policy(
    const std::optional<ContentPolicyArg>& content_policy) {
  // A null result means no policy, both for an option that was not given and for a JSON null. A
  // policy object handed over is shared with the caller, whereas JSON fields produce a new one.
  if (!content_policy) {
    return nullptr;
  }
  if (const auto* policy =
          std::get_if<std::shared_ptr<const schema::content_policy::ContentPolicy>>(
              &*content_policy)) {
    return *policy;
  }
  const Json& fields = std::get<Json>(*content_policy);
  if (fields.is_null()) {
    return nullptr;
  }
  return std::make_shared<const schema::content_policy::ContentPolicy>(
      schema::content_policy::ContentPolicy::from_json(fields));
}

void BaseLMInvoker::_handle_deprecated_io_transformers(
    const std::optional<InputTransformerArg>& input,
    const std::optional<OutputTransformerArg>& output) {
  if (is_given(input)) {
    // Only a non-empty list conflicts. With `input_transformers` given as an empty list and
    // `input_transformer` as "x", the deprecated value is accepted and becomes the single entry.
    if (!input_transformers_.empty()) {
      throw morv_core::ValueError(
          "The `input_transformers` parameter cannot be used together with the deprecated "
          "`input_transformer` parameter. Please remove the `input_transformer` parameter.");
    }
    _logger().warning(
        "The `input_transformer` parameter is deprecated and will be removed in v0.7. Please use "
        "the `input_transformers` parameter instead.");
    input_transformers_.push_back(input_transformer::InputTransformerConfig::from_config(*input));
  }
  // Judged independently of the input side, so a deprecated input transformer can be combined with
  // the newer output list.
  if (is_given(output)) {
    if (!output_transformers_.empty()) {
      throw morv_core::ValueError(
          "The `output_transformers` parameter cannot be used together with the deprecated "
          "`output_transformer` parameter. Please remove the `output_transformer` parameter.");
    }
    _logger().warning(
        "The `output_transformer` parameter is deprecated and will be removed in v0.7. Please "
        "use the `output_transformers` parameter instead.");
    output_transformers_.push_back(
        output_transformer::OutputTransformerConfig::from_config(*output));
  }
}

// Splits the mixed list into function tools and native tools. Everything is collected in locals
// and assigned at the end, so a rejected item leaves the invoker's current tools untouched.
void BaseLMInvoker::_build_tools(const std::vector<schema::LMTool>& tools) {
  std::vector<morv_core::Tool> function_tools;
  std::vector<schema::NativeTool> native_tools;
  for (const schema::LMTool& item : tools) {
    if (const auto* tool = std::get_if<morv_core::Tool>(&item)) {
      function_tools.push_back(*tool);
      continue;
    }
    schema::NativeTool native;
    // A native tool may come as an object, a plain string, or JSON. JSON text is passed on as a
    // string, so it takes the same route as a plain string; other JSON goes to the overload for
    // mappings.
    if (const auto* given = std::get_if<schema::NativeTool>(&item)) {
      native = *given;
    } else if (const auto* kind = std::get_if<std::string>(&item)) {
      native = schema::NativeTool::from_str_or_dict(std::string_view(*kind));
    } else {
      const Json& data = std::get<Json>(item);
      native = data.is_string() ? schema::NativeTool::from_str_or_dict(
                                      std::string_view(data.get_ref<const std::string&>()))
                                : schema::NativeTool::from_str_or_dict(data);
    }
    // Checked after conversion, so the same rule applies to every form. The base class supports no
    // native types, which means a subclass must list a type in `_supported_native_tools` before it
    // is accepted.
    if (!_supported_native_tools().count(native.type)) {
      throw morv_core::ValueError(
          "Unsupported native tool type: " + morv_core::py_repr_str(to_string(native.type)) + ".");
    }
    native_tools.push_back(std::move(native));
  }
  std::map<std::string, morv_core::Tool> tool_dict;
  for (const morv_core::Tool& tool : function_tools) {
    // The last tool with a given name wins the lookup, while the list keeps them all. Two tools
    // named "search" leave two entries in `tools_` and one in `tool_dict_`, pointing to the
    // second.
    tool_dict.insert_or_assign(tool.name(), tool);
  }
  // From here on only moves remain, after all the steps that can reject an item.
  tools_ = std::move(function_tools);
  native_tools_ = std::move(native_tools);
  tool_dict_ = std::move(tool_dict);
}

void BaseLMInvoker::_build_config() {
  // Starts from a new object, so entries from an earlier build do not survive a change of tools or
  // schema.
  builtin_config_ = Json::object();
}

// The setters keep the invoker whole: a rejected tool or a failing
// `_build_config` restores what was there before.
void BaseLMInvoker::set_tools(std::optional<std::vector<schema::LMTool>> tools) {
  // The copies are needed although `_build_tools` changes nothing when it rejects an item: by the
  // time `_build_config` can fail, the new tools are already in place.
  auto saved_tools = tools_;
  auto saved_native = native_tools_;
  auto saved_dict = tool_dict_;
  Json saved_config = builtin_config_;
  try {
    // No value and an empty list mean the same: all tools are removed.
    _build_tools(tools.value_or(std::vector<schema::LMTool>{}));
    _build_config();
  } catch (...) {
    // Restores these four members only. Whatever else an override of `_build_config` writes stays
    // as it left it, so an override should finish the work that can throw before assigning members
    // of its own.
    tools_ = std::move(saved_tools);
    native_tools_ = std::move(saved_native);
    tool_dict_ = std::move(saved_dict);
    builtin_config_ = std::move(saved_config);
    throw;
  }
}

void BaseLMInvoker::clear_tools() {
  // Goes through the setter so that the configuration is rebuilt without the tools as well.
  set_tools(std::vector<schema::LMTool>{});
}

void BaseLMInvoker::set_response_schema(std::optional<schema::ResponseSchema> response_schema) {
  // Runs before anything is saved or changed, so an incompatible schema needs no rollback.
  _validate_response_schema(response_schema);
  auto saved_schema = response_schema_;
  Json saved_config = builtin_config_;
  try {
    // Assigned before the rebuild because `_build_config` takes the schema from the member, not
    // from an argument.
    response_schema_ = std::move(response_schema);
    _build_config();
  } catch (...) {
    response_schema_ = std::move(saved_schema);
    builtin_config_ = std::move(saved_config);
    throw;
  }
}

void BaseLMInvoker::clear_response_schema() {
  // An empty optional still passes through validation and the rebuild, so no trace of the old
  // schema stays in the configuration.
  set_response_schema(std::nullopt);
}

// Classes that own a persistent client override this and hand over to
// `PersistentClientMixin::release_resources`; the base holds nothing.
boost::asio::awaitable<void> BaseLMInvoker::release_resources() {
  // The bare `co_return` makes this a coroutine, so callers can await it in the same way as an
  // override that does real work.
  co_return;
}

std::shared_ptr<BaseLMInvoker> BaseLMInvoker::_clone_object() const {
  // Copying is opt-in: the base cannot create an object of the concrete class, so a subclass must
  // override this for `clone` to work.
  throw morv_core::NotImplementedError("The " + morv_core::py_repr_str(class_name()) +
                                       " cannot be copied.");
}

std::shared_ptr<BaseLMInvoker> BaseLMInvoker::clone() const {
  // The copy constructor leaves the namespaces behind, so a prompt builder set by the user is
  // carried over by hand. The source's slot is read directly, as calling `prompt()` would create a
  // namespace just to find it empty, whereas `copy->prompt()` creates one that belongs to the
  // copy.
  std::shared_ptr<BaseLMInvoker> copy = _clone_object();
  if (namespaces_->prompt && namespaces_->prompt->prompt_builder()) {
    copy->prompt().set_prompt_builder(namespaces_->prompt->prompt_builder());
  }
  return copy;
}

const morv_core::Logger& BaseLMInvoker::_logger() const {
  // Created on first use, when `class_name()` can already answer for the concrete class, and
  // cached from then on. `initialize` may log before it has filled the other members, which works
  // because this depends on none of them.
  if (!logger_instance_) {
    logger_instance_.emplace(morv_core::LoggerManager().get_logger(class_name()));
  }
  return *logger_instance_;
}

const exceptions::error_extractor::BaseErrorExtractor& BaseLMInvoker::_error_extractor() const {
  // Filled by `initialize`; must not be called before it. The same holds for the span setter
  // below.
  return *error_extractor_;
}

const observability::LMSpanAttributeSetter& BaseLMInvoker::_span_setter() const {
  return *span_setter_;
}

// ---------------------------------------------------------------------------
// Class-level declarations

const std::set<AttachmentType>& BaseLMInvoker::_supported_attachments() const {
  // An empty set means that no attachment type is accepted; subclasses override this with their
  // own set.
  return no_attachments();
}

const std::set<AttachmentType>& BaseLMInvoker::_supported_url_attachments() const {
  return no_attachments();
}

const std::set<schema::NativeToolType>& BaseLMInvoker::_supported_native_tools() const {
  // Empty by default, which makes `_build_tools` reject every native tool.
  static const auto* none = new std::set<schema::NativeToolType>();
  return *none;
}

bool BaseLMInvoker::_supports_assistant_attachments() const {
  return false;
}

const Json& BaseLMInvoker::_required_config() const {
  return empty_mapping();
}

const Json& BaseLMInvoker::_default_config() const {
  // Used by `initialize` only when the caller gave no default hyperparameters; the two are not
  // merged.
  return empty_mapping();
}

// ---------------------------------------------------------------------------
// Accessors and namespaces

std::string BaseLMInvoker::model_id() const {
  return model_id_.to_string();
}

std::string BaseLMInvoker::model_provider() const {
  return std::string(to_string(model_id_.provider));
}

std::optional<std::string> BaseLMInvoker::model_name() const {
  return model_id_.name;
}

// Looks at the type alone, so one match is enough however the tool is configured.
bool BaseLMInvoker::_has_native_tool(schema::NativeToolType tool_type) const {
  for (const schema::NativeTool& tool : native_tools_) {
    if (tool.type == tool_type) {
      return true;
    }
  }
  return false;
}

operations::BatchOperations& BaseLMInvoker::batch() {
  // Created on the first call and kept, so later calls return the same object. The reference
  // belongs to the invoker and must not be used after it is gone. The other namespace accessors
  // follow the same pattern.
  if (!namespaces_->batch) {
    namespaces_->batch = _create_batch();
  }
  return *namespaces_->batch;
}

operations::DataStoreOperations& BaseLMInvoker::data_store() {
  if (!namespaces_->data_store) {
    namespaces_->data_store = _create_data_store();
  }
  return *namespaces_->data_store;
}

operations::FileOperations& BaseLMInvoker::file() {
  if (!namespaces_->file) {
    namespaces_->file = _create_file();
  }
  return *namespaces_->file;
}

operations::PromptOperations& BaseLMInvoker::prompt() {
  if (!namespaces_->prompt) {
    // Built directly, unlike the other namespaces, which each go through a `_create_` function.
    namespaces_->prompt = std::make_unique<operations::PromptOperations>(*this);
  }
  return *namespaces_->prompt;
}

operations::SkillOperations& BaseLMInvoker::skill() {
  if (!namespaces_->skill) {
    namespaces_->skill = _create_skill();
  }
  return *namespaces_->skill;
}

std::unique_ptr<operations::BatchOperations> BaseLMInvoker::_create_batch() {
  // Passes this invoker to the operations object, which is why a namespace cannot simply be handed
  // to a copy.
  return std::make_unique<operations::BatchOperations>(*this);
}

std::unique_ptr<operations::DataStoreOperations> BaseLMInvoker::_create_data_store() {
  return std::make_unique<operations::DataStoreOperations>(*this);
}

std::unique_ptr<operations::FileOperations> BaseLMInvoker::_create_file() {
  return std::make_unique<operations::FileOperations>(*this);
}

std::unique_ptr<operations::SkillOperations> BaseLMInvoker::_create_skill() {
  return std::make_unique<operations::SkillOperations>(*this);
}

// ---------------------------------------------------------------------------
// Content dispatch and the response-schema helpers

Json BaseLMInvoker::_parse_content(const MessageContent& content, const Json& kwargs) const {
  // Attachments share one pointer type, so the URL kind has to be singled out by a cast before the
  // general hook is tried; in the other order `_parse_url_attachment` would never be reached. The
  // pointer must not be null, since it is dereferenced when the cast yields nothing.
  if (const auto* attachment = std::get_if<schema::AttachmentPtr>(&content)) {
    if (const auto* url =
            dynamic_cast<const schema::attachment::URLAttachment*>(attachment->get())) {
      return _parse_url_attachment(*url);
    }
    return _parse_attachment(**attachment);
  }
  if (const auto* call = std::get_if<schema::ToolCall>(&content)) {
    return _parse_tool_call(*call);
  }
  if (const auto* result = std::get_if<schema::ToolResult>(&content)) {
    return _parse_tool_result(*result);
  }
  if (const auto* thinking = std::get_if<schema::Thinking>(&content)) {
    return _parse_thinking(*thinking);
  }
  // Text is the one alternative left, and the only one that receives `kwargs`. A new alternative
  // in the variant needs a branch above, or `std::get` would throw here.
  return _parse_text(std::get<std::string>(content), kwargs);
}

// This and the following hooks throw instead of returning an empty value, so content that a
// subclass does not handle stops the call and is not silently dropped from the request.
Json BaseLMInvoker::_parse_attachment(const schema::attachment::Attachment&) const {
  throw morv_core::ValueError("`Attachment` is not supported.");
}

Json BaseLMInvoker::_parse_url_attachment(const schema::attachment::URLAttachment&) const {
  throw morv_core::ValueError("`URLAttachment` is not supported.");
}

Json BaseLMInvoker::_parse_tool_call(const schema::ToolCall&) const {
  throw morv_core::ValueError("`ToolCall` is not supported.");
}

Json BaseLMInvoker::_parse_tool_result(const schema::ToolResult&) const {
  throw morv_core::ValueError("`ToolResult` is not supported.");
}

Json BaseLMInvoker::_parse_thinking(const schema::Thinking&) const {
  throw morv_core::ValueError("`Thinking` is not supported.");
}

Json BaseLMInvoker::_parse_text(const std::string&, const Json&) const {
  // Even plain text is refused by the base, so a subclass that leaves this to `_parse_content` has
  // to override it.
  throw morv_core::ValueError("Text is not supported.");
}

Json& BaseLMInvoker::_handle_json_schema_optional_field(Json& schema) {
  return internal::require_all_properties(schema);
}

morv_core::Tool BaseLMInvoker::_create_response_schema_tool(
    const schema::ResponseSchema& response_schema) {
  return internal::response_schema_tool(response_schema);
}

// ---------------------------------------------------------------------------
// Hooks with a base body

boost::asio::awaitable<std::vector<Message>> BaseLMInvoker::_prepare_messages(
    std::vector<Message> messages) {
  // The messages pass through unchanged; being a coroutine, the hook lets an override await work
  // of its own here.
  co_return messages;
}

std::optional<boost::asio::awaitable<schema::LMOutput>> BaseLMInvoker::_invoke_direct(
    const std::vector<Message>& /*messages*/, const Json& /*config*/,
    OutputTransformerChain* /*streamer*/, bool /*stream*/) {
  // This is an ordinary function, not a coroutine: the empty optional comes back at once and there
  // is nothing to await.
  return std::nullopt;
}

std::pair<std::vector<Message>, Json> BaseLMInvoker::_handle_system_message(
    std::vector<Message> messages) const {
  // System messages stay in the list where they were, and the empty object adds nothing beside
  // them.
  return {std::move(messages), Json::object()};
}

std::string BaseLMInvoker::_get_otel_provider_name() const {
  return schema::otel_provider_name(model_id_.provider);
}

boost::asio::awaitable<schema::ContextWindow> BaseLMInvoker::_get_context_window() {
  // An Asio awaitable starts only when awaited, so the error below appears at the caller's
  // `co_await` and not when the function is called.
  co_await yield_once();
  throw morv_core::NotImplementedError("The " + morv_core::py_repr_str(class_name()) +
                                       " with model id " + morv_core::py_repr_str(model_id()) +
                                       " does not support getting context window.");
}

boost::asio::awaitable<std::int64_t> BaseLMInvoker::_count_input_tokens(Json, const Json&) {
  // Refuses in the same way as the context window hook; a subclass that can count tokens replaces
  // the whole body.
  co_await yield_once();
  throw morv_core::NotImplementedError("The " + morv_core::py_repr_str(class_name()) +
                                       " with model id " + morv_core::py_repr_str(model_id()) +
                                       " does not support counting input tokens.");
}

}  // namespace morv_inference::lm_invoker
