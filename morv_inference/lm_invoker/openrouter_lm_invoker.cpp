/*
 * Adapts the Chat Completions invoker to OpenRouter. `from_kwargs` and `create` both lead through
 * `create_at` to `prepare`, which settles the key, the endpoint and the routing preferences before
 * any object exists. `_build_config` then adds the web-search tools and the routing preferences to
 * the configuration the base class left in `builtin_config_`, and `_process_citations` turns the
 * annotations of a response into citations of the output.
 */
#include "morv_inference/lm_invoker/openrouter_lm_invoker.hpp"

#include "morv_core/chunk.hpp"
#include "morv_inference/internal/kwarg_reader.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/openai_chat_completions/output.hpp"
#include "morv_inference/lm_invoker/internal/openai_chat_completions/request.hpp"
#include "morv_inference/lm_invoker/wire/openrouter.hpp"
#include "morv_inference/utils/build_invoker.hpp"
#include "morv_inference/utils/openrouter.hpp"

namespace morv_inference::lm_invoker {

using morv_inference::internal::optional_member;

namespace chat = internal::openai_chat_completions;
using morv_core::Json;
using schema::LMOutput;
using OpenRouterKey = wire::openrouter::Key;

std::shared_ptr<OpenRouterLMInvoker> OpenRouterLMInvoker::create(std::string model_name,
                                                                 OpenRouterArgs args,
                                                                 LMInvokerOptions options) {
  return create_at(std::string(OPENROUTER_URL), std::move(model_name), std::move(args),
                   std::move(options));
}

OpenRouterLMInvoker::Prepared OpenRouterLMInvoker::prepare(std::string base_url,
                                                           std::string model_name,
                                                           OpenRouterArgs args,
                                                           LMInvokerOptions& options) {
  Prepared prepared;
  // Resolved first, so that a missing key is reported before the other arguments are processed.
  prepared.settings.api_key = resolve_api_key(args.api_key, "OPENROUTER_API_KEY");
  prepared.settings.base_url = std::move(base_url);
  prepared.settings.model_kwargs = std::move(args.model_kwargs);
  prepared.settings.include_raw_response = args.include_raw_response;
  prepared.provider_config = utils::build_openrouter_provider_config(args.provider);
  // `options` is a reference to the object that `create_at` later moves into the constructor, so
  // the reset must happen here to take effect.
  options.content_policy.reset();
  prepared.model_id.provider = schema::ModelProvider::kOpenRouter;
  // The name is kept whole: "openai/gpt-4o-mini" is not split at the slash, and the provider stays
  // `kOpenRouter`.
  prepared.model_id.name = std::move(model_name);
  return prepared;
}

std::shared_ptr<BaseLMInvoker> OpenRouterLMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  constexpr std::string_view kName = "OpenRouterLMInvoker";
  check_kwarg_names(kwargs, kName,
                    {"model_name", "api_key", "provider", "model_kwargs", "include_raw_response"},
                    {"content_policy"});
  std::string model_name = model_name_kwarg(kwargs, kName);
  OpenRouterArgs args;
  args.api_key = morv_inference::internal::secret_text_kwarg(kwargs, "api_key", kName);
  // Without a "provider" entry `args.provider` stays a null JSON value.
  if (auto provider =
          morv_inference::internal::routing_preference_kwarg(kwargs, "provider", kName)) {
    args.provider = std::move(*provider);
  }
  args.model_kwargs = morv_inference::internal::model_kwargs_kwarg(kwargs, kName);
  // The test is for presence, not for truth: an explicit false is assigned as well.
  if (auto raw = morv_inference::internal::bool_kwarg(kwargs, "include_raw_response", kName)) {
    args.include_raw_response = *raw;
  }
  return create(std::move(model_name), std::move(args), LMInvokerOptions::from_kwargs(kwargs));
}

// `provider_config_` is set only after the base constructor has finished, so `_build_config`,
// which reads it, has to run on the completed object and not from a constructor.
OpenRouterLMInvoker::OpenRouterLMInvoker(schema::ModelId model_id, OpenAIChatCompletionsArgs args,
                                         LMInvokerOptions options, Json provider_config)
    : OpenAIChatCompletionsLMInvoker(std::move(model_id), std::move(args), std::move(options)),
      provider_config_(std::move(provider_config)) {}

const std::set<schema::NativeToolType>& OpenRouterLMInvoker::_supported_native_tools() const {
  static const std::set<schema::NativeToolType> kSupported = {schema::NativeToolType::kWebSearch};
  return kSupported;
}

// Writes the web-search type without looking at the type of `tool`, so it relies on
// `_supported_native_tools` listing nothing else. Options {"max_results": 3} become "parameters":
// {"max_results": 3}; without options the member is left out.
Json OpenRouterLMInvoker::_format_native_tool(const schema::NativeTool& tool) {
  Json entry = {{OpenRouterKey::TYPE, wire::openrouter::InputType::WEB_SEARCH}};
  if (!tool.kwargs.empty()) {
    entry[OpenRouterKey::PARAMETERS] = tool.kwargs.to_json();
  }
  return entry;
}

void OpenRouterLMInvoker::_build_config() {
  // The base must run first, because the code below extends its result. The additions go into a
  // copy that is stored at the end, so an exception on the way leaves the base's configuration
  // whole.
  OpenAIChatCompletionsLMInvoker::_build_config();
  Json config = builtin_config_;
  if (!native_tools().empty()) {
    Json& tools_json = config[OpenRouterKey::TOOLS];
    // Looking up a missing key inserts null, so this test covers an absent list too. An existing
    // array is kept, and the native tools follow its entries.
    if (!tools_json.is_array()) {
      tools_json = Json::array();
    }
    for (const auto& tool : native_tools()) {
      tools_json.push_back(_format_native_tool(tool));
    }
  }
  // Null and an empty object both mean no preference, and then no "extra_body" is created.
  if (!provider_config_.is_null() && !(provider_config_.is_object() && provider_config_.empty())) {
    Json& extra_body = config[OpenRouterKey::EXTRA_BODY];
    if (!extra_body.is_object()) {
      extra_body = Json::object();
    }
    // Other members of an existing "extra_body" survive; a "provider" already there is replaced by
    // the configured one.
    extra_body[OpenRouterKey::PROVIDER] = provider_config_;
  }
  builtin_config_ = std::move(config);
}

// Collects the citations in the order of the annotations and hands them over in one call. An
// annotation of type "url_citation" gives a citation with that text as content and the whole
// annotation beside it.
void OpenRouterLMInvoker::_process_citations(const chat::ResponseView& response,
                                             LMOutput& output) const {
  std::vector<morv_core::Chunk> citations;
  for (const Json* annotations : response.annotations) {
    // A null pointer or a value that is not a list adds no citations and does not fail the
    // response.
    if (annotations == nullptr || !annotations->is_array()) {
      continue;
    }
    for (const auto& annotation : *annotations) {
      if (!annotation.is_object()) {
        continue;
      }
      // A citation's content must be text; an annotation without a type
      // still becomes a citation, with empty content.
      const Json& type = optional_member(annotation, OpenRouterKey::TYPE);
      citations.emplace_back(type.is_string() ? type : Json(""), annotation);
    }
  }
  output.add_citation(std::move(citations));
}

}  // namespace morv_inference::lm_invoker
