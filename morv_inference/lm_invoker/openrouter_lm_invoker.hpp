// The language-model invoker for OpenRouter's Chat Completions endpoint,
// which routes each request to one of several upstream providers.
//
//   OpenRouterArgs args;
//   args.provider = Json::array({"anthropic", "openai"});   // routing order
//   auto invoker = OpenRouterLMInvoker::create("openai/gpt-4o-mini", args);
//   LMOutput output = co_await invoker->invoke("Who won in 1998?");
//   output.citations();    // the annotations of the answer
//
// Beyond the family it sends the routing preferences ("provider" at the top
// of every request), offers OpenRouter's server-side web search as a native
// tool, and turns the annotations of an answer (or of stream deltas) into
// citations placed after every other item.
//
// Throws `morv_core::ValueError` "If `api_key` is not provided, the
// `OPENROUTER_API_KEY` environment variable must be set." before anything
// else, and the base invoker's "Unsupported native tool type: ..." for a
// native tool other than web search.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "morv_inference/lm_invoker/openai_chat_completions_lm_invoker.hpp"

namespace morv_inference::lm_invoker {

inline constexpr std::string_view OPENROUTER_URL = "https://openrouter.ai/api/v1";

struct OpenRouterArgs {
  std::optional<morv_core::SecretString> api_key;  // none or empty: OPENROUTER_API_KEY
  // A provider name, a list of names (an order) or a mapping of preferences.
  morv_core::Json provider;
  morv_core::Json model_kwargs;
  bool include_raw_response = false;
};

class OpenRouterLMInvoker : public OpenAIChatCompletionsLMInvoker {
 public:
  // The content policy option is not taken and is ignored.
  static std::shared_ptr<OpenRouterLMInvoker> create(std::string model_name,
                                                     OpenRouterArgs args = {},
                                                     LMInvokerOptions options = {});
  static std::shared_ptr<BaseLMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "OpenRouterLMInvoker"; }

  const morv_core::Json& provider_config() const noexcept { return provider_config_; }
  const std::set<schema::NativeToolType>& _supported_native_tools() const override;

  // {"type": "openrouter:web_search"} with the tool's options as "parameters".
  static morv_core::Json _format_native_tool(const schema::NativeTool& tool);

 protected:
  OpenRouterLMInvoker(schema::ModelId model_id, OpenAIChatCompletionsArgs args,
                      LMInvokerOptions options, morv_core::Json provider_config);
  struct Prepared {
    schema::ModelId model_id;
    OpenAIChatCompletionsArgs settings;
    morv_core::Json provider_config;
  };
  static Prepared prepare(std::string base_url, std::string model_name, OpenRouterArgs args,
                          LMInvokerOptions& options);
  // `create` at another endpoint (tests reach a loopback server this way).
  template <class T = OpenRouterLMInvoker>
  static std::shared_ptr<T> create_at(std::string base_url, std::string model_name,
                                      OpenRouterArgs args, LMInvokerOptions options) {
    Prepared prepared =
        prepare(std::move(base_url), std::move(model_name), std::move(args), options);
    return initialized(
        std::shared_ptr<T>(new T(std::move(prepared.model_id), std::move(prepared.settings),
                                 std::move(options), std::move(prepared.provider_config))));
  }

  void _build_config() override;
  void _process_citations(const internal::openai_chat_completions::ResponseView& response,
                          LMOutput& output) const override;

 private:
  morv_core::Json provider_config_;
};

}  // namespace morv_inference::lm_invoker
