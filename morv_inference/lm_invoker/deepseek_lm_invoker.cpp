/*
 * Maps the Chat Completions protocol of the base class onto DeepSeek, from construction to reading
 * the answer. prepare turns the caller's arguments into base settings, and _build_config turns
 * tools, response schema and thinking into the request settings kept in builtin_config_. The
 * _process_ methods move text, tool calls and usage from an answer into an LMOutput. The response
 * schema ties both halves together: _build_config sends it as a forced tool, and
 * _process_tool_call then reads that tool's arguments as structured data, so the two must change
 * together.
 */
#include "morv_inference/lm_invoker/deepseek_lm_invoker.hpp"

#include "morv_core/errors.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/openai_chat_completions/output.hpp"
#include "morv_inference/lm_invoker/internal/openai_chat_completions/request.hpp"
#include "morv_inference/lm_invoker/wire/deepseek.hpp"
#include "morv_inference/utils/build_invoker.hpp"
#include "platform/json_repair/json_repair.hpp"

namespace morv_inference::lm_invoker {

using morv_inference::internal::is_truthy;
using morv_inference::internal::optional_member;

namespace chat = internal::openai_chat_completions;
using morv_core::Json;
using schema::LMOutput;
using DeepSeekKey = wire::deepseek::Key;
using DeepSeekInput = wire::deepseek::InputType;

namespace {

// DeepSeek reports cached prompt tokens as "prompt_cache_hit_tokens".
schema::TokenUsage read_deepseek_usage(const Json& usage) {
  // Reasoning tokens sit one level down, in "completion_tokens_details", while the other counts
  // are read from the top of the usage object. The std::nullopt leaves one detail count unset.
  return schema::TokenUsage::from_token_details(
      chat::usage_count(usage, "prompt_tokens"), chat::usage_count(usage, "completion_tokens"),
      chat::usage_count(usage, DeepSeekKey::PROMPT_CACHE_HIT_TOKENS), std::nullopt,
      chat::usage_count(optional_member(usage, "completion_tokens_details"), "reasoning_tokens"));
}

}  // namespace

std::shared_ptr<DeepSeekLMInvoker> DeepSeekLMInvoker::create(std::string model_name,
                                                             DeepSeekArgs args,
                                                             LMInvokerOptions options) {
  return create_at(std::string(DEEPSEEK_URL), std::move(model_name), std::move(args),
                   std::move(options));
}

// Takes `options` by reference because it edits them in place: create_at moves the same object
// into the constructor afterwards, so the cleared transformers are what the invoker receives.
std::pair<schema::ModelId, OpenAIChatCompletionsArgs> DeepSeekLMInvoker::prepare(
    std::string base_url, std::string model_name, DeepSeekArgs args, LMInvokerOptions& options) {
  OpenAIChatCompletionsArgs settings;
  settings.api_key = resolve_api_key(args.api_key, "DEEPSEEK_API_KEY");
  settings.base_url = std::move(base_url);
  settings.model_kwargs = std::move(args.model_kwargs);
  options.input_transformer.reset();
  options.output_transformer.reset();
  schema::ModelId model_id;
  model_id.provider = schema::ModelProvider::kDeepSeek;
  model_id.name = std::move(model_name);
  return {std::move(model_id), std::move(settings)};
}

std::shared_ptr<BaseLMInvoker> DeepSeekLMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  constexpr std::string_view kName = "DeepSeekLMInvoker";
  // The two transformer names are passed in a list of their own; whatever LMInvokerOptions reads
  // from them is reset later in prepare.
  check_kwarg_names(kwargs, kName, {"model_name", "api_key", "model_kwargs"},
                    {"input_transformer", "output_transformer"});
  std::string model_name = model_name_kwarg(kwargs, kName);
  DeepSeekArgs args;
  args.api_key = morv_inference::internal::secret_text_kwarg(kwargs, "api_key", kName);
  args.model_kwargs = morv_inference::internal::model_kwargs_kwarg(kwargs, kName);
  return create(std::move(model_name), std::move(args), LMInvokerOptions::from_kwargs(kwargs));
}

const std::set<schema::AttachmentType>& DeepSeekLMInvoker::_supported_attachments() const {
  static const std::set<schema::AttachmentType> kNone;
  return kNone;
}

void DeepSeekLMInvoker::_build_config() {
  // Checked before anything is built, and builtin_config_ is assigned in the last statement, so a
  // throw here keeps the previous configuration intact.
  if (response_schema() && !tools().empty()) {
    throw morv_core::ValueError("The `response_schema` parameter is not compatible with `tools`.");
  }
  Json config = Json::object();
  Json tools_json = Json::array();
  for (const auto& tool : tools()) {
    tools_json.push_back(chat::format_tool(tool));
  }
  // The schema tool becomes the sole entry of the array, and naming it in the tool choice makes
  // the model answer by calling it. Its arguments are then the structured result.
  if (response_schema()) {
    morv_core::Tool schema_tool = _create_response_schema_tool(*response_schema());
    tools_json = Json::array({chat::format_tool(schema_tool)});
    config[DeepSeekKey::TOOL_CHOICE] = {
        {DeepSeekKey::TYPE, DeepSeekInput::FUNCTION},
        {DeepSeekKey::FUNCTION, {{DeepSeekKey::NAME, schema_tool.name()}}}};
  }
  if (!tools_json.empty()) {
    // "tools" leads, as the family writes it.
    Json ordered = {{DeepSeekKey::TOOLS, std::move(tools_json)}};
    ordered.update(config);
    config = std::move(ordered);
  }
  // The extra keyword arguments go in first and may replace settings made above; the explicit
  // effort follows, so it wins over a reasoning effort given among them. With thinking disabled,
  // both are left out.
  if (thinking().enabled) {
    if (thinking().kwargs.is_object()) {
      for (const auto& [name, value] : thinking().kwargs.items()) {
        config[name] = value;
      }
    }
    if (thinking().effort) {
      config[DeepSeekKey::REASONING_EFFORT] = *thinking().effort;
    }
  }
  // operator[] inserts null when the key is absent, so the check below covers both a missing entry
  // and a value of another kind, replacing either with an empty object.
  Json& extra_body = config[DeepSeekKey::EXTRA_BODY];
  if (!extra_body.is_object()) {
    extra_body = Json::object();
  }
  // A thinking entry supplied through the keyword arguments' extra body is kept; otherwise the
  // switch is written explicitly, even when thinking is off.
  if (!extra_body.contains(DeepSeekKey::THINKING)) {
    extra_body[DeepSeekKey::THINKING] = {
        {DeepSeekKey::TYPE, thinking().enabled ? DeepSeekInput::ENABLED : DeepSeekInput::DISABLED}};
  }
  builtin_config_ = std::move(config);
}

void DeepSeekLMInvoker::_process_text(const Json& message, LMOutput& output) const {
  const Json& content = optional_member(message, "content");
  if (chat::is_text(content)) {
    output.add_text(content.get<std::string>());
  }
}

void DeepSeekLMInvoker::_process_tool_call(const Json& message, LMOutput& output) const {
  const Json& tool_calls = optional_member(message, "tool_calls");
  if (!tool_calls.is_array() || tool_calls.empty()) {
    return;
  }
  // Without a schema these are ordinary calls for the caller to run, added as one group in the
  // order received.
  if (!response_schema()) {
    std::vector<schema::ToolCall> calls;
    for (const auto& entry : tool_calls) {
      calls.push_back(chat::tool_call_from(entry));
    }
    output.add_tool_call(std::move(calls));
    return;
  }
  // With a schema set, each call's arguments are one structured result, so two entries give two
  // items. Arguments that are not a string are repaired as empty text rather than skipped.
  std::vector<schema::LMOutputData> structured;
  for (const auto& entry : tool_calls) {
    const Json& arguments = optional_member(optional_member(entry, "function"), "arguments");
    structured.push_back(_extract_structured_output(platform::json_repair::repair_json(
        arguments.is_string() ? arguments.get<std::string>() : std::string())));
  }
  output.add_output(schema::LMOutputType::kStructured, std::move(structured));
}

void DeepSeekLMInvoker::_process_analytics(const chat::ResponseView& response,
                                           LMOutput& output) const {
  // The provider is not read, and an empty usage counts as none. Most chunks
  // of a stream carry neither a finish reason nor usage: they copy no view.
  const Json* usage = response.usage;
  const bool has_usage = usage != nullptr && is_truthy(*usage);
  if (!response.finish_reason && !has_usage) {
    return;
  }
  // The response is const, so the provider and an empty usage are cleared on a copy. A chunk with
  // a finish reason but no usage still goes through, with a null usage pointer.
  chat::ResponseView usage_only = response;
  usage_only.provider = nullptr;
  if (!has_usage) {
    usage_only.usage = nullptr;
  }
  chat::process_analytics(usage_only, output, read_deepseek_usage, _logger(), _model_id());
}

}  // namespace morv_inference::lm_invoker
