#include "morv_inference/lm_invoker/lm_invoker.hpp"

#include <algorithm>
#include <any>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <exception>
#include <typeinfo>

#include "morv_core/concurrency.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/constants.hpp"
#include "morv_inference/exceptions/error_extractor/error_extractor_registry.hpp"
#include "morv_inference/exceptions/error_translator.hpp"
#include "morv_inference/input_transformer/input_transformer_chain.hpp"
#include "morv_inference/lm_invoker/internal/json_schema_check.hpp"
#include "morv_inference/lm_invoker/operations/base_operations.hpp"
#include "morv_inference/observability/lm_span_attribute_setter.hpp"
#include "morv_inference/observability/lm_stream_trace.hpp"
#include "morv_inference/observability/lm_trace_content.hpp"
#include "morv_inference/observability/tracing.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/attachment/uploaded_attachment.hpp"
#include "morv_inference/schema/attachment/url_attachment.hpp"
#include "morv_inference/schema/content_policy/content_policy.hpp"
#include "morv_inference/schema/otel.hpp"
#include "morv_inference/utils/validation.hpp"
#include "platform/otel/span.hpp"
#include "platform/otel/tracer.hpp"

namespace morv_inference::lm_invoker {

using morv_core::Json;
using morv_core::Kwargs;
using morv_core::to_string;
using schema::AttachmentType;
using schema::LMOutput;
using schema::Message;
using schema::MessageContent;
using schema::MessageRole;

const std::vector<ContentRole>& CONTENT_ROLES = *new std::vector<ContentRole>{
    {ContentKind::kThinking, "Thinking", MessageRole::kAssistant},
    {ContentKind::kToolCall, "ToolCall", MessageRole::kAssistant},
    {ContentKind::kToolResult, "ToolResult", MessageRole::kUser},
};

namespace {

std::string repr_str(std::string_view text) {
  return morv_core::py_repr_str(text);
}

std::string list_repr(const std::vector<Message>& messages) {
  std::string text = "[";
  for (std::size_t i = 0; i < messages.size(); ++i) {
    text += (i == 0 ? "" : ", ") + messages[i].repr();
  }
  return text + "]";
}

std::string contents_repr(const std::vector<MessageContent>& contents) {
  std::string text = "[";
  for (std::size_t i = 0; i < contents.size(); ++i) {
    text += (i == 0 ? "" : ", ") + schema::content_repr(contents[i]);
  }
  return text + "]";
}

template <class T>
std::optional<T> typed(const Kwargs& kwargs, std::string_view name) {
  if (const T* object = kwargs.get_object<T>(name)) {
    return *object;
  }
  return std::nullopt;
}

[[noreturn]] void wrong_kind(std::string_view name) {
  throw morv_core::TypeError("keyword argument " + repr_str(name) + " has an unexpected type");
}

std::optional<schema::ResponseSchema> response_schema_kwarg(const Kwargs& kwargs) {
  if (auto schema = typed<schema::ResponseSchema>(kwargs, "response_schema")) {
    return schema;
  }
  if (auto record = typed<std::shared_ptr<const schema::RecordClass>>(kwargs, "response_schema")) {
    return schema::ResponseSchema(*record);
  }
  if (kwargs.is_json("response_schema")) {
    const Json& value = kwargs.json("response_schema");
    return value.is_null() ? std::nullopt : std::optional<schema::ResponseSchema>(value);
  }
  wrong_kind("response_schema");
}

std::vector<schema::LMTool> tools_kwarg(const Kwargs& kwargs) {
  if (auto tools = typed<std::vector<schema::LMTool>>(kwargs, "tools")) {
    return *tools;
  }
  if (auto tools = typed<std::vector<morv_core::Tool>>(kwargs, "tools")) {
    return {tools->begin(), tools->end()};
  }
  if (!kwargs.is_json("tools") || !kwargs.json("tools").is_array()) {
    wrong_kind("tools");
  }
  std::vector<schema::LMTool> tools;
  for (const Json& item : kwargs.json("tools")) {
    tools.push_back(item.is_string() ? schema::LMTool(item.get<std::string>())
                                     : schema::LMTool(item));
  }
  return tools;
}

template <class Arg, class Record>
std::optional<Arg> arg_kwarg(const Kwargs& kwargs, std::string_view name) {
  if (auto arg = typed<Arg>(kwargs, name)) {
    return arg;
  }
  if (auto record = typed<Record>(kwargs, name)) {
    return Arg(*record);
  }
  if (!kwargs.is_json(name)) {
    wrong_kind(name);
  }
  const Json& value = kwargs.json(name);
  return value.is_null() ? std::nullopt : std::optional<Arg>(Arg(value));
}

// A transformer entry written in JSON: its type name or a flat mapping.
template <class Arg>
Arg transformer_arg(const Json& value, std::string_view name) {
  if (value.is_string()) {
    return Arg(value.get<std::string>());
  }
  if (value.is_object()) {
    return Arg(Kwargs::from_json(value));
  }
  wrong_kind(name);
}

template <class Arg, class Record>
std::optional<Arg> transformer_kwarg(const Kwargs& kwargs, std::string_view name) {
  if (auto arg = typed<Arg>(kwargs, name)) {
    return arg;
  }
  if (auto record = typed<Record>(kwargs, name)) {
    return Arg(*record);
  }
  if (!kwargs.is_json(name)) {
    wrong_kind(name);
  }
  const Json& value = kwargs.json(name);
  return value.is_null() ? std::nullopt : std::optional<Arg>(transformer_arg<Arg>(value, name));
}

template <class Arg>
std::optional<std::vector<Arg>> transformer_list_kwarg(const Kwargs& kwargs,
                                                       std::string_view name) {
  if (auto args = typed<std::vector<Arg>>(kwargs, name)) {
    return args;
  }
  if (!kwargs.is_json(name)) {
    wrong_kind(name);
  }
  const Json& value = kwargs.json(name);
  if (value.is_null()) {
    return std::nullopt;
  }
  if (!value.is_array()) {
    wrong_kind(name);
  }
  std::vector<Arg> args;
  for (const Json& item : value) {
    args.push_back(transformer_arg<Arg>(item, name));
  }
  return args;
}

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
  return true;
}

// An attachment's kind as the capability sets name it.
std::string attachment_kind(std::string_view mime_type) {
  const std::size_t slash = mime_type.find('/');
  if (slash == std::string_view::npos) {
    throw morv_core::ValueError("not enough values to unpack (expected 2, got 1)");
  }
  if (mime_type.find('/', slash + 1) != std::string_view::npos) {
    throw morv_core::ValueError("too many values to unpack (expected 2)");
  }
  const std::string major(mime_type.substr(0, slash));
  return DOCUMENT_MIME_TYPES->count(major) ? std::string(to_string(AttachmentType::kDocument))
                                           : major;
}

std::string supported_list(const std::set<AttachmentType>& supported) {
  if (supported.empty()) {
    return "None";
  }
  std::string text;
  for (AttachmentType type : supported) {
    text += (text.empty() ? "" : ", ") + std::string(to_string(type));
  }
  return text;
}

bool is_supported(const std::set<AttachmentType>& supported, std::string_view kind) {
  for (AttachmentType type : supported) {
    if (to_string(type) == kind) {
      return true;
    }
  }
  return false;
}

bool is_tool_result_message(const Message& message) {
  for (const MessageContent& content : message.contents) {
    if (!std::holds_alternative<schema::ToolResult>(content)) {
      return false;
    }
  }
  return true;
}

std::shared_ptr<const schema::ClientConfig> client_config_from(
    const std::optional<ClientConfigArg>& arg) {
  if (arg) {
    if (const auto* config = std::get_if<std::shared_ptr<const schema::ClientConfig>>(&*arg)) {
      if (*config) {
        return *config;
      }
    } else if (const Json& fields = std::get<Json>(*arg); !fields.is_null()) {
      return schema::ClientConfig::from_json(fields);
    }
  }
  return schema::ClientConfig::from_json(Json::object());
}

const std::set<AttachmentType>& no_attachments() {
  static const auto* empty = new std::set<AttachmentType>();
  return *empty;
}

const Json& empty_mapping() {
  static const auto* empty = new Json(Json::object());
  return *empty;
}

}  // namespace

// ---------------------------------------------------------------------------
// Options

const std::vector<std::string_view>& LMInvokerOptions::names() {
  static const auto* names = new std::vector<std::string_view>{"default_hyperparameters",
                                                               "tools",
                                                               "response_schema",
                                                               "output_analytics",
                                                               "retry_config",
                                                               "input_transformers",
                                                               "output_transformers",
                                                               "input_transformer",
                                                               "output_transformer",
                                                               "thinking",
                                                               "client_config",
                                                               "content_policy"};
  return *names;
}

LMInvokerOptions LMInvokerOptions::from_kwargs(const Kwargs& kwargs) {
  LMInvokerOptions options;
  if (kwargs.contains("default_hyperparameters")) {
    const Json& value = kwargs.json("default_hyperparameters");
    if (!value.is_null()) {
      options.default_hyperparameters = value;
    }
  }
  if (kwargs.contains("tools") && !(kwargs.is_json("tools") && kwargs.json("tools").is_null())) {
    options.tools = tools_kwarg(kwargs);
  }
  if (kwargs.contains("response_schema")) {
    options.response_schema = response_schema_kwarg(kwargs);
  }
  if (kwargs.contains("output_analytics")) {
    const Json& value = kwargs.json("output_analytics");
    if (value.is_boolean()) {
      options.output_analytics = value.get<bool>();
    } else if (!value.is_null()) {
      wrong_kind("output_analytics");
    }
  }
  if (kwargs.contains("retry_config")) {
    options.retry_config =
        arg_kwarg<RetryConfigArg, morv_core::RetryConfig>(kwargs, "retry_config");
  }
  if (kwargs.contains("input_transformers")) {
    options.input_transformers =
        transformer_list_kwarg<InputTransformerArg>(kwargs, "input_transformers");
  }
  if (kwargs.contains("output_transformers")) {
    options.output_transformers =
        transformer_list_kwarg<OutputTransformerArg>(kwargs, "output_transformers");
  }
  if (kwargs.contains("input_transformer")) {
    options.input_transformer =
        transformer_kwarg<InputTransformerArg, input_transformer::InputTransformerConfig>(
            kwargs, "input_transformer");
  }
  if (kwargs.contains("output_transformer")) {
    options.output_transformer =
        transformer_kwarg<OutputTransformerArg, output_transformer::OutputTransformerConfig>(
            kwargs, "output_transformer");
  }
  if (kwargs.contains("thinking")) {
    if (auto config = typed<schema::ThinkingConfig>(kwargs, "thinking")) {
      options.thinking = *config;
    } else if (kwargs.is_json("thinking")) {
      const Json& value = kwargs.json("thinking");
      options.thinking = value.is_boolean() ? ThinkingArg(value.get<bool>()) : ThinkingArg(value);
    } else {
      wrong_kind("thinking");
    }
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

// ---------------------------------------------------------------------------
// Construction

struct BaseLMInvoker::Namespaces {
  std::unique_ptr<operations::BatchOperations> batch;
  std::unique_ptr<operations::DataStoreOperations> data_store;
  std::unique_ptr<operations::FileOperations> file;
  std::unique_ptr<operations::PromptOperations> prompt;
  std::unique_ptr<operations::SkillOperations> skill;
};

BaseLMInvoker::BaseLMInvoker(schema::ModelId model_id, LMInvokerOptions options)
    : model_id_(std::move(model_id)),
      pending_options_(std::make_unique<LMInvokerOptions>(std::move(options))),
      namespaces_(std::make_unique<Namespaces>()) {}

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

BaseLMInvoker::~BaseLMInvoker() = default;

void BaseLMInvoker::initialize() {
  if (!pending_options_) {
    throw morv_core::RuntimeError(repr_str(class_name()) + " is already initialized.");
  }
  const std::unique_ptr<LMInvokerOptions> options = std::move(pending_options_);

  _validate_response_schema(options->response_schema);
  if (options->client_config && !_supports_client_config()) {
    _logger().warning("client_config is not supported by %r. Ignoring client_config.",
                      class_name());
  }
  client_config_ = client_config_from(options->client_config);
  content_policy_ = _build_content_policy(options->content_policy);
  if (options->default_hyperparameters) {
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
  retry_config_ = retry_config_.with_error_translator(
      exceptions::InvokerErrorTranslator(model_id_.provider, class_name()));
  error_extractor_ = exceptions::error_extractor::get_error_extractor(model_id_.provider)->create();
  span_setter_ = std::make_shared<const observability::LMSpanAttributeSetter>(_logger());
  input_transformers_.clear();
  for (const InputTransformerArg& arg :
       options->input_transformers.value_or(std::vector<InputTransformerArg>{})) {
    input_transformers_.push_back(input_transformer::InputTransformerConfig::from_config(arg));
  }
  output_transformers_.clear();
  for (const OutputTransformerArg& arg :
       options->output_transformers.value_or(std::vector<OutputTransformerArg>{})) {
    output_transformers_.push_back(output_transformer::OutputTransformerConfig::from_config(arg));
  }
  _handle_deprecated_io_transformers(options->input_transformer, options->output_transformer);
  _build_tools(options->tools.value_or(std::vector<schema::LMTool>{}));
  _build_config();
}

bool BaseLMInvoker::_supports_client_config() const {
  return false;
}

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
  throw morv_core::TypeError("`thinking` must be a bool, ThinkingConfig, or dict[str, Any].");
}

morv_core::RetryConfig BaseLMInvoker::_build_retry_config(
    const std::optional<RetryConfigArg>& retry_config) {
  if (!retry_config) {
    return morv_core::RetryConfig::with_timeout(INVOKER_DEFAULT_TIMEOUT);
  }
  if (const auto* config = std::get_if<morv_core::RetryConfig>(&*retry_config)) {
    return *config;
  }
  const Json& fields = std::get<Json>(*retry_config);
  if (fields.is_null()) {
    return morv_core::RetryConfig::with_timeout(INVOKER_DEFAULT_TIMEOUT);
  }
  return morv_core::RetryConfig::from_json(fields);
}

std::shared_ptr<const schema::content_policy::ContentPolicy> BaseLMInvoker::_build_content_policy(
    const std::optional<ContentPolicyArg>& content_policy) {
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

void BaseLMInvoker::_build_tools(const std::vector<schema::LMTool>& tools) {
  std::vector<morv_core::Tool> function_tools;
  std::vector<schema::NativeTool> native_tools;
  for (const schema::LMTool& item : tools) {
    if (const auto* tool = std::get_if<morv_core::Tool>(&item)) {
      function_tools.push_back(*tool);
      continue;
    }
    schema::NativeTool native;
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
    if (!_supported_native_tools().count(native.type)) {
      throw morv_core::ValueError(
          "Unsupported native tool type: " + repr_str(to_string(native.type)) + ".");
    }
    native_tools.push_back(std::move(native));
  }
  std::map<std::string, morv_core::Tool> tool_dict;
  for (const morv_core::Tool& tool : function_tools) {
    tool_dict.insert_or_assign(tool.name(), tool);
  }
  tools_ = std::move(function_tools);
  native_tools_ = std::move(native_tools);
  tool_dict_ = std::move(tool_dict);
}

void BaseLMInvoker::_build_config() {
  builtin_config_ = Json::object();
}

// The setters keep the invoker whole: a rejected tool or a failing
// `_build_config` restores what was there before.
void BaseLMInvoker::set_tools(std::optional<std::vector<schema::LMTool>> tools) {
  auto saved_tools = tools_;
  auto saved_native = native_tools_;
  auto saved_dict = tool_dict_;
  Json saved_config = builtin_config_;
  try {
    _build_tools(tools.value_or(std::vector<schema::LMTool>{}));
    _build_config();
  } catch (...) {
    tools_ = std::move(saved_tools);
    native_tools_ = std::move(saved_native);
    tool_dict_ = std::move(saved_dict);
    builtin_config_ = std::move(saved_config);
    throw;
  }
}

void BaseLMInvoker::clear_tools() {
  set_tools(std::vector<schema::LMTool>{});
}

void BaseLMInvoker::set_response_schema(std::optional<schema::ResponseSchema> response_schema) {
  _validate_response_schema(response_schema);
  auto saved_schema = response_schema_;
  Json saved_config = builtin_config_;
  try {
    response_schema_ = std::move(response_schema);
    _build_config();
  } catch (...) {
    response_schema_ = std::move(saved_schema);
    builtin_config_ = std::move(saved_config);
    throw;
  }
}

void BaseLMInvoker::clear_response_schema() {
  set_response_schema(std::nullopt);
}

// Classes that own a persistent client override this and hand over to
// `PersistentClientMixin::release_resources`; the base holds nothing.
boost::asio::awaitable<void> BaseLMInvoker::release_resources() {
  co_return;
}

std::shared_ptr<BaseLMInvoker> BaseLMInvoker::_clone_object() const {
  throw morv_core::NotImplementedError("The " + repr_str(class_name()) + " cannot be copied.");
}

std::shared_ptr<BaseLMInvoker> BaseLMInvoker::clone() const {
  std::shared_ptr<BaseLMInvoker> copy = _clone_object();
  if (namespaces_->prompt && namespaces_->prompt->prompt_builder()) {
    copy->prompt().set_prompt_builder(namespaces_->prompt->prompt_builder());
  }
  return copy;
}

const morv_core::Logger& BaseLMInvoker::_logger() const {
  if (!logger_instance_) {
    logger_instance_.emplace(morv_core::LoggerManager().get_logger(class_name()));
  }
  return *logger_instance_;
}

const exceptions::error_extractor::BaseErrorExtractor& BaseLMInvoker::_error_extractor() const {
  return *error_extractor_;
}

const observability::LMSpanAttributeSetter& BaseLMInvoker::_span_setter() const {
  return *span_setter_;
}

// ---------------------------------------------------------------------------
// Class-level declarations

const std::set<AttachmentType>& BaseLMInvoker::_supported_attachments() const {
  return no_attachments();
}

const std::set<AttachmentType>& BaseLMInvoker::_supported_url_attachments() const {
  return no_attachments();
}

const std::set<schema::NativeToolType>& BaseLMInvoker::_supported_native_tools() const {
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

bool BaseLMInvoker::_has_native_tool(schema::NativeToolType tool_type) const {
  for (const schema::NativeTool& tool : native_tools_) {
    if (tool.type == tool_type) {
      return true;
    }
  }
  return false;
}

operations::BatchOperations& BaseLMInvoker::batch() {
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
// Checks

void BaseLMInvoker::_validate_response_schema(const std::optional<schema::ResponseSchema>& schema) {
  if (!schema) {
    return;
  }
  if (const auto* mapping = std::get_if<Json>(&*schema)) {
    _validate_response_schema(*mapping);
    return;
  }
  if (!std::get<std::shared_ptr<const schema::RecordClass>>(*schema)) {
    throw morv_core::ValueError(
        "The response schema must be either a valid JSON schema or a valid record class.");
  }
}

void BaseLMInvoker::_validate_response_schema(const Json& schema) {
  if (!schema.is_object()) {
    throw morv_core::ValueError(
        "The response schema must be either a valid JSON schema or a valid record class.");
  }
  if (std::optional<std::string> problem = internal::check_schema(schema)) {
    throw morv_core::ValueError("Invalid response schema: " + *problem);
  }
}

void BaseLMInvoker::_validate_messages(const std::vector<Message>& messages) const {
  if (messages.empty()) {
    throw morv_core::ValueError("Messages cannot be empty. Invalid messages: " +
                                list_repr(messages));
  }
  for (const Message& message : messages) {
    _validate_message(message);
  }
}

void BaseLMInvoker::_validate_message(const Message& message) const {
  if (message.contents.empty()) {
    throw morv_core::ValueError("Message contents cannot be empty. Invalid message: " +
                                message.repr());
  }
  if (message.role == MessageRole::kSystem &&
      (message.contents.size() != 1 || !std::holds_alternative<std::string>(message.contents[0]))) {
    throw morv_core::ValueError("System message must be a single string. Invalid system message: " +
                                contents_repr(message.contents));
  }
  for (const MessageContent& content : message.contents) {
    _validate_message_content(message.role, content);
  }
}

void BaseLMInvoker::_validate_message_content(MessageRole role,
                                              const MessageContent& content) const {
  if (std::holds_alternative<std::string>(content)) {
    return;
  }
  if (const auto* attachment = std::get_if<schema::AttachmentPtr>(&content)) {
    if (!*attachment) {
      throw morv_core::ValueError("Unsupported message content type: 'NoneType'.");
    }
    std::set<MessageRole> allowed = {MessageRole::kUser};
    if (_supports_assistant_attachments()) {
      allowed.insert(MessageRole::kAssistant);
    }
    _validate_content_role(role, "Attachment", allowed);
    _validate_attachment(**attachment);
    return;
  }
  const ContentKind kind =
      std::holds_alternative<schema::Thinking>(content)   ? ContentKind::kThinking
      : std::holds_alternative<schema::ToolCall>(content) ? ContentKind::kToolCall
                                                          : ContentKind::kToolResult;
  for (const ContentRole& entry : CONTENT_ROLES) {
    if (entry.kind == kind) {
      _validate_content_role(role, entry.name, {entry.role});
      return;
    }
  }
}

void BaseLMInvoker::_validate_content_role(MessageRole role, std::string_view content_type,
                                           const std::set<MessageRole>& allowed_roles) {
  if (allowed_roles.count(role)) {
    return;
  }
  throw morv_core::ValueError(repr_str(content_type) + " is not supported in " +
                              repr_str(to_string(role)) + " messages.");
}

void BaseLMInvoker::_validate_attachment(const schema::attachment::Attachment& content) const {
  if (const auto* uploaded =
          dynamic_cast<const schema::attachment::UploadedAttachment*>(&content)) {
    if (uploaded->provider != model_provider()) {
      throw morv_core::ValueError("Uploaded attachment with provider type " +
                                  repr_str(uploaded->provider) + " is not supported by " +
                                  repr_str(class_name()) + ".");
    }
    return;
  }
  const std::string kind = attachment_kind(content.mime_type);
  if (dynamic_cast<const schema::attachment::URLAttachment*>(&content)) {
    if (!is_supported(_supported_url_attachments(), kind)) {
      throw morv_core::ValueError(
          "Unsupported URL attachment type: " + kind +
          ". Supported types: " + supported_list(_supported_url_attachments()) + ".");
    }
    return;
  }
  if (!is_supported(_supported_attachments(), kind)) {
    throw morv_core::ValueError("Unsupported attachment type: " + kind + ". Supported types: " +
                                supported_list(_supported_attachments()) + ".");
  }
}

// ---------------------------------------------------------------------------
// Message-list operations

std::optional<std::string> BaseLMInvoker::_get_system_message(const schema::LMInput& messages) {
  if (const auto* list = std::get_if<std::vector<Message>>(&messages)) {
    return _get_system_message(*list);
  }
  return std::nullopt;
}

std::optional<std::string> BaseLMInvoker::_get_system_message(
    const std::vector<Message>& messages) {
  if (messages.empty() || messages.front().role != MessageRole::kSystem ||
      messages.front().contents.empty()) {
    return std::nullopt;
  }
  if (const auto* text = std::get_if<std::string>(&messages.front().contents.front())) {
    return *text;
  }
  return std::nullopt;
}

std::pair<std::vector<Message>, std::optional<std::string>> BaseLMInvoker::_separate_system_message(
    const std::vector<Message>& messages) const {
  std::optional<std::string> system = _get_system_message(messages);
  if (!system) {
    return {messages, std::nullopt};
  }
  if (messages.size() > 1) {
    return {std::vector<Message>(messages.begin() + 1, messages.end()), system};
  }
  return {std::vector<Message>{Message::user(MessageContent(*system))}, std::nullopt};
}

schema::LMOutputData BaseLMInvoker::_extract_structured_output(
    const Json& structured_output) const {
  if (!structured_output.is_object()) {
    throw morv_core::TypeError("Expected structured_output to be a dictionary, got <class '" +
                               std::string(structured_output.type_name()) + "'>.");
  }
  if (response_schema_) {
    if (const auto* record =
            std::get_if<std::shared_ptr<const schema::RecordClass>>(&*response_schema_)) {
      return (*record)->validate(structured_output);
    }
  }
  return schema::LMOutputData(std::in_place_type<Json>, structured_output);
}

Message BaseLMInvoker::_build_tool_call_message(const LMOutput& lm_output) const {
  std::vector<MessageContent> contents;
  for (const schema::LMOutputItem& item : lm_output.outputs) {
    if (item.type == to_string(schema::LMOutputType::kText)) {
      if (const auto* text = std::get_if<std::string>(&item.output)) {
        contents.emplace_back(*text);
      }
    } else if (item.type == to_string(schema::LMOutputType::kThinking)) {
      if (const auto* thinking = std::get_if<std::shared_ptr<schema::Thinking>>(&item.output)) {
        contents.emplace_back(**thinking);
      }
    } else if (item.type == to_string(schema::LMOutputType::kToolCall)) {
      if (const auto* call = std::get_if<std::shared_ptr<schema::ToolCall>>(&item.output)) {
        contents.emplace_back(**call);
      }
    }
  }
  return Message::assistant(std::move(contents));
}

std::vector<Message> BaseLMInvoker::_merge_adjacent_tool_result_messages(
    const std::vector<Message>& messages) {
  std::vector<Message> merged;
  bool previous_was_tool_result = false;
  for (const Message& message : messages) {
    const bool is_tool_result = is_tool_result_message(message);
    if (is_tool_result && previous_was_tool_result) {
      merged.back().contents.insert(merged.back().contents.end(), message.contents.begin(),
                                    message.contents.end());
    } else {
      merged.push_back(message);
    }
    previous_was_tool_result = is_tool_result;
  }
  return merged;
}

// ---------------------------------------------------------------------------
// Content dispatch and schema helpers

Json BaseLMInvoker::_parse_content(const MessageContent& content, const Json& kwargs) const {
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
  return _parse_text(std::get<std::string>(content), kwargs);
}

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
  throw morv_core::ValueError("Text is not supported.");
}

// Only the top level is rewritten: callers that need "$defs" rewritten apply
// this to each definition themselves.
Json& BaseLMInvoker::_handle_json_schema_optional_field(Json& schema) {
  const std::string properties_key(Key::PROPERTIES);
  const std::string any_of_key(Key::ANY_OF);
  const std::string type_key(Key::TYPE);
  if (!schema.is_object() || !schema.contains(properties_key)) {
    return schema;
  }
  Json& properties = schema.at(properties_key);
  Json required = Json::array();
  for (auto& [name, property] : properties.items()) {
    required.push_back(name);
    if (property.contains(any_of_key)) {
      Json kept = Json::array();
      for (const Json& member : property.at(any_of_key)) {
        const bool is_null_member =
            member.is_object() && member.contains(type_key) && member.at(type_key).is_string() &&
            member.at(type_key).get_ref<const std::string&>() == InputType::NULL_;
        if (!is_null_member) {
          kept.push_back(member);
        }
      }
      if (kept.size() == 1) {
        property.erase(any_of_key);
        for (const auto& [key, value] : kept[0].items()) {
          property[key] = value;
        }
      } else {
        property[any_of_key] = std::move(kept);
      }
    }
    if (property.is_object()) {
      property.erase(std::string(Key::DEFAULT));
    }
  }
  schema[std::string(Key::REQUIRED)] = std::move(required);
  schema[std::string(Key::ADDITIONAL_PROPERTIES)] = false;
  return schema;
}

morv_core::Tool BaseLMInvoker::_create_response_schema_tool(
    const schema::ResponseSchema& response_schema) {
  const Json mapping =
      std::holds_alternative<Json>(response_schema)
          ? std::get<Json>(response_schema)
          : std::get<std::shared_ptr<const schema::RecordClass>>(response_schema)->json_schema();
  const std::string title_key(Key::TITLE);
  if (!mapping.is_object() || !mapping.contains(title_key)) {
    throw morv_core::KeyError(repr_str(title_key));
  }
  const std::string title = mapping.at(title_key).get<std::string>();
  // The tool is declared to the model, never run by the tool loop.
  return morv_core::Tool(title, title, mapping, [](const Json& arguments) {
    return [](Json value) -> boost::asio::awaitable<Json> { co_return value; }(arguments);
  });
}

// ---------------------------------------------------------------------------
// Hooks with a base body

boost::asio::awaitable<std::vector<Message>> BaseLMInvoker::_prepare_messages(
    std::vector<Message> messages) {
  co_return messages;
}

std::pair<std::vector<Message>, Json> BaseLMInvoker::_handle_system_message(
    std::vector<Message> messages) const {
  return {std::move(messages), Json::object()};
}

std::string BaseLMInvoker::_get_otel_provider_name() const {
  return schema::otel_provider_name(model_id_.provider);
}

namespace {

// Yields once to the event loop, as the refusing hooks do before they raise.
boost::asio::awaitable<void> yield_once() {
  co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

}  // namespace

boost::asio::awaitable<schema::ContextWindow> BaseLMInvoker::_get_context_window() {
  co_await yield_once();
  throw morv_core::NotImplementedError("The " + repr_str(class_name()) + " with model id " +
                                       repr_str(model_id()) +
                                       " does not support getting context window.");
}

boost::asio::awaitable<std::int64_t> BaseLMInvoker::_count_input_tokens(Json, const Json&) {
  co_await yield_once();
  throw morv_core::NotImplementedError("The " + repr_str(class_name()) + " with model id " +
                                       repr_str(model_id()) +
                                       " does not support counting input tokens.");
}

// ---------------------------------------------------------------------------
// Input processing

std::pair<std::vector<Message>, Json> BaseLMInvoker::_process_input(
    const schema::LMInput& messages, const std::optional<Json>& config) const {
  std::vector<Message> working = schema::to_message_list(messages);
  working = input_transformer::InputTransformerChain::from_configs(input_transformers_)
                .transform(std::move(working));
  _validate_messages(working);
  working = _apply_content_policy(std::move(working));
  working = _apply_attachment_context(std::move(working));
  auto [to_send, runtime_config] = _handle_system_message(std::move(working));
  for (const auto& [key, value] : builtin_config_.items()) {
    runtime_config[key] = value;
  }
  Json user_config = _required_config();
  for (const auto& [key, value] : (config ? *config : default_config_).items()) {
    user_config[key] = value;
  }
  std::string overlapping;
  for (const auto& [key, value] : user_config.items()) {
    if (runtime_config.contains(key)) {
      overlapping += (overlapping.empty() ? "" : ", ") + repr_str(key);
    }
  }
  if (!overlapping.empty()) {
    _logger().warning("The following config keys will overwrite the builtin config: {" +
                      overlapping +
                      "}. Please note that this may alter the behavior defined during init time.");
  }
  for (const auto& [key, value] : user_config.items()) {
    runtime_config[key] = value;
  }
  return {std::move(to_send), std::move(runtime_config)};
}

std::vector<Message> BaseLMInvoker::_apply_content_policy(std::vector<Message> messages) const {
  if (!content_policy_) {
    return messages;
  }
  std::vector<Message> constrained;
  constrained.reserve(messages.size());
  for (const Message& message : messages) {
    Message copy = message;
    copy.contents.clear();
    for (const MessageContent& content : message.contents) {
      copy.contents.push_back(content_policy_->enforce(content));
    }
    constrained.push_back(std::move(copy));
  }
  return constrained;
}

std::vector<Message> BaseLMInvoker::_apply_attachment_context(std::vector<Message> messages) const {
  std::vector<Message> result;
  result.reserve(messages.size());
  for (Message& message : messages) {
    const bool has_attachment = std::any_of(
        message.contents.begin(), message.contents.end(),
        [](const auto& content) { return std::holds_alternative<schema::AttachmentPtr>(content); });
    if (message.role != MessageRole::kUser || !has_attachment) {
      result.push_back(std::move(message));
      continue;
    }
    std::vector<MessageContent> contents;
    for (const MessageContent& content : message.contents) {
      if (const auto* attachment = std::get_if<schema::AttachmentPtr>(&content)) {
        for (MessageContent& part : (*attachment)->to_context_contents()) {
          contents.push_back(std::move(part));
        }
      } else {
        contents.push_back(content);
      }
    }
    Message copy = message;
    copy.contents = std::move(contents);
    result.push_back(std::move(copy));
  }
  return result;
}

// ---------------------------------------------------------------------------
// The call pipeline

namespace {

// Ends the span on every way out of the call.
class SpanEnd {
 public:
  explicit SpanEnd(platform::otel::Span& span) : span_(span) {}
  SpanEnd(const SpanEnd&) = delete;
  SpanEnd& operator=(const SpanEnd&) = delete;
  ~SpanEnd() { span_.end(); }

 private:
  platform::otel::Span& span_;
};

std::string error_type(const std::exception_ptr& error) {
  if (morv_core::is_cancellation(error)) {
    return "CancelledError";
  }
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return morv_core::exception_type_name(caught);
  } catch (...) {
    return "Exception";
  }
}

platform::otel::AttributeValue attribute_value(const Json& value) {
  if (value.is_boolean()) {
    return value.get<bool>();
  }
  if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number()) {
    return value.get<double>();
  }
  return value.is_string() ? value.get<std::string>() : value.dump();
}

bool streaming_prevented(const std::optional<schema::ResponseSchema>& schema) {
  if (!schema) {
    return false;
  }
  if (const auto* mapping = std::get_if<Json>(&*schema)) {
    return !mapping->empty();
  }
  return std::get<std::shared_ptr<const schema::RecordClass>>(*schema) != nullptr;
}

// A later call's usage includes the earlier calls'; an earlier rejected usage
// makes the total unknown, so the mark travels to the last output.
void carry_usage(const LMOutput& previous, LMOutput& next) {
  const std::string status_key(observability::SpanAttribute::USAGE_STATUS);
  const std::string reason_key(observability::SpanAttribute::USAGE_INVALID_REASON);
  if (previous.token_usage && next.token_usage) {
    next.token_usage = *next.token_usage + *previous.token_usage;
  }
  const auto status = previous.metadata.find(status_key);
  if (status == previous.metadata.end() || !status->is_string() ||
      status->get_ref<const std::string&>() != OutputType::INVALID) {
    return;
  }
  next.token_usage.reset();
  if (!next.metadata.contains(status_key)) {
    next.metadata[status_key] = std::string(OutputType::INVALID);
  }
  const auto reason = previous.metadata.find(reason_key);
  if (reason != previous.metadata.end() && !reason->is_null() &&
      !(reason->is_string() && reason->get_ref<const std::string&>().empty()) &&
      !next.metadata.contains(reason_key)) {
    next.metadata[reason_key] = *reason;
  }
}

std::string tool_output_text(const Json& result) {
  return result.is_string() ? result.get<std::string>() : morv_core::py_str(result);
}

}  // namespace

platform::otel::Span BaseLMInvoker::_build_invoke_span(bool stream,
                                                       const Json& trace_attributes) const {
  using observability::SpanAttribute;
  platform::otel::Attributes attributes;
  const auto put = [&attributes](std::string_view key, platform::otel::AttributeValue value) {
    for (platform::otel::Attribute& attribute : attributes) {
      if (attribute.key == key) {
        attribute.value = std::move(value);
        return;
      }
    }
    attributes.emplace_back(std::string(key), std::move(value));
  };
  if (trace_attributes.is_object()) {
    for (const auto& [key, value] : trace_attributes.items()) {
      put(key, attribute_value(value));
    }
  }
  put(SpanAttribute::OPERATION_NAME, std::string("chat"));
  put(SpanAttribute::PROVIDER_NAME, _get_otel_provider_name());
  put(SpanAttribute::REQUEST_STREAM, stream);
  const std::string name = model_name().value_or("");
  if (!name.empty()) {
    put(SpanAttribute::REQUEST_MODEL, name);
  }
  return observability::get_tracer().start_span(
      name.empty() ? "chat" : "chat " + name,
      {.kind = platform::otel::SpanKind::kClient, .attributes = std::move(attributes)});
}

boost::asio::awaitable<LMOutput> BaseLMInvoker::invoke(
    schema::LMInput messages, std::optional<Json> hyperparameters,
    std::optional<morv_core::EventEmitter> event_emitter, int max_calls,
    std::optional<Json> trace_attributes, std::optional<TraceConfig> trace_config) {
  const std::shared_ptr<BaseLMInvoker> keep_alive = weak_from_this().lock();
  if (max_calls < 1) {
    throw morv_core::ValueError("`max_calls` cannot be lower than 1.");
  }
  // The capture scope is opened and closed before the first suspension: the
  // snapshot, not the scope, travels with the call.
  observability::LMTraceContentConfig content_config =
      observability::snapshot_lm_trace_content(trace_config.value_or(TraceConfig{}));
  const auto trace_context =
      std::make_shared<const observability::LMTraceContext>(observability::LMTraceContext::create(
          utils::validate_trace_attributes(trace_attributes.value_or(Json()), _logger()),
          std::move(content_config), _get_system_message(messages)));

  const bool prevent_streaming = streaming_prevented(response_schema_) ||
                                 _has_native_tool(schema::NativeToolType::kImageGeneration);
  if (prevent_streaming) {
    event_emitter.reset();
  }
  _logger().info("Invoking %r", model_id_.to_log_string());
  const auto start = std::chrono::steady_clock::now();

  auto processed = _process_input(messages, hyperparameters);
  std::vector<Message>& runtime_messages = processed.first;
  const Json& runtime_config = processed.second;
  LMOutput output =
      co_await _invoke_with_span(runtime_messages, runtime_config, event_emitter, trace_context);
  int lm_calls = 1;

  while (!output.tool_calls().empty() && lm_calls < max_calls) {
    Message tool_call_message = _build_tool_call_message(output);
    std::vector<boost::asio::awaitable<Message>> tool_runs;
    for (const std::shared_ptr<schema::ToolCall>& tool_call : output.tool_calls()) {
      tool_runs.push_back(_invoke_tool(*tool_call));
    }
    std::vector<Message> tool_results = co_await morv_core::parallel_gather(std::move(tool_runs));
    runtime_messages.push_back(std::move(tool_call_message));
    for (Message& result : tool_results) {
      runtime_messages.push_back(std::move(result));
    }
    LMOutput new_output =
        co_await _invoke_with_span(runtime_messages, runtime_config, event_emitter, trace_context);
    carry_usage(output, new_output);
    output = std::move(new_output);
    ++lm_calls;
  }

  output.duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  log_output(output);
  co_return output;
}

// The printed form is only for the log: a call that succeeded must not fail
// because its output cannot be printed (deeply nested structured output).
void BaseLMInvoker::log_output(const LMOutput& output) const {
  if (!_logger().enabled_for(morv_core::LogLevel::kDebug)) {
    return;
  }
  try {
    _logger().debug("Invocation output: " + output.repr());
  } catch (const std::exception& error) {
    _logger().warning("The invocation output could not be printed for the log: " +
                      std::string(error.what()));
  }
}

boost::asio::awaitable<LMOutput> BaseLMInvoker::_invoke_with_span(
    std::vector<Message> messages, Json config,
    std::optional<morv_core::EventEmitter> event_emitter,
    std::shared_ptr<const observability::LMTraceContext> trace_context) {
  const bool stream = event_emitter.has_value();
  platform::otel::Span span = _build_invoke_span(stream, trace_context->trace_attributes());
  const SpanEnd end_span(span);
  const auto stream_trace =
      stream ? std::make_shared<observability::LMStreamTraceState>(span) : nullptr;

  span_setter_->set_system_instructions(span, *trace_context, messages);
  span_setter_->set_tool_definitions(span, *trace_context, tools_, native_tools_);
  span_setter_->set_input_content(span, *trace_context, messages);

  std::optional<LMOutput> output;
  std::exception_ptr failure;
  try {
    output = co_await morv_core::retry(
        [this, &messages, &config, &event_emitter, &stream_trace]() {
          return _invoke_single(messages, config, event_emitter, stream_trace);
        },
        retry_config_);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    span.set_attribute(observability::SpanAttribute::ERROR_TYPE, error_type(failure));
    std::rethrow_exception(failure);
  }

  span_setter_->set_output_content(span, *trace_context, *output);
  span_setter_->set_usage(span, *output);
  span_setter_->set_response_metadata(span, *output);
  co_return std::move(*output);
}

boost::asio::awaitable<LMOutput> BaseLMInvoker::_invoke_single(
    std::vector<Message> messages, const Json& config,
    std::optional<morv_core::EventEmitter> event_emitter,
    std::shared_ptr<observability::LMStreamTraceState> stream_trace) {
  std::vector<Message> prepared = co_await _prepare_messages(std::move(messages));
  Json formatted = _format_messages(prepared);
  output_transformer::OutputTransformerChain::FirstChunkCallback callback;
  if (stream_trace) {
    callback = [stream_trace] { stream_trace->record_first_chunk(); };
  }
  const bool stream = event_emitter.has_value();
  auto chain = output_transformer::OutputTransformerChain::from_configs(
      output_transformers_, std::move(event_emitter), std::move(callback));
  if (stream_trace) {
    stream_trace->start_request();
  }
  LMOutput output =
      co_await _invoke(std::move(formatted), config, stream ? &chain : nullptr, stream);
  chain.transform(output);
  co_return output;
}

boost::asio::awaitable<Message> BaseLMInvoker::_invoke_tool(schema::ToolCall tool_call) const {
  const auto found = tool_dict_.find(tool_call.name);
  if (found == tool_dict_.end()) {
    throw morv_core::ValueError("Tool " + repr_str(tool_call.name) +
                                " not found in the tool dictionary.");
  }
  const morv_core::Tool tool = found->second;
  const Json result = co_await tool.invoke(tool_call.args);
  co_return Message::user(
      MessageContent(schema::ToolResult::create(tool_call.id, tool_output_text(result))));
}

// ---------------------------------------------------------------------------
// Context window and token counting

boost::asio::awaitable<schema::ContextWindow> BaseLMInvoker::get_context_window() {
  const std::shared_ptr<BaseLMInvoker> keep_alive = weak_from_this().lock();
  co_return co_await morv_core::retry([this]() { return _get_context_window(); }, retry_config_);
}

// Processing, preparation and formatting run once: a retried count asks the
// provider again with the same request.
boost::asio::awaitable<std::int64_t> BaseLMInvoker::count_input_tokens(schema::LMInput messages) {
  const std::shared_ptr<BaseLMInvoker> keep_alive = weak_from_this().lock();
  auto processed = _process_input(messages, Json::object());
  const Json runtime_config = std::move(processed.second);
  std::vector<Message> prepared = co_await _prepare_messages(std::move(processed.first));
  const Json formatted = _format_messages(prepared);
  co_return co_await morv_core::retry(
      [this, &formatted, &runtime_config]() {
        return _count_input_tokens(formatted, runtime_config);
      },
      retry_config_);
}

}  // namespace morv_inference::lm_invoker
