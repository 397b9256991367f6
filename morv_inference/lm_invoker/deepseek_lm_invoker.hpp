// The language-model invoker for DeepSeek's Chat Completions endpoint.
//
//   auto invoker = DeepSeekLMInvoker::create("deepseek-chat");   // key: DEEPSEEK_API_KEY
//   LMOutput output = co_await invoker->invoke("Say hello");
//
// Every request carries DeepSeek's thinking switch ("thinking": enabled or
// disabled, at the top of the body). Structured output goes through one
// forced function tool, so a response schema cannot be combined with tools.
// File attachments are refused; usage reads DeepSeek's cache-hit counter.
//
// Throws `morv_core::ValueError` "If `api_key` is not provided, the
// `DEEPSEEK_API_KEY` environment variable must be set." before anything
// else, and "The `response_schema` parameter is not compatible with
// `tools`." at construction and from a reconfiguration that would combine
// them (which then leaves the invoker as it was).
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "morv_inference/lm_invoker/openai_chat_completions_lm_invoker.hpp"

namespace morv_inference::lm_invoker {

inline constexpr std::string_view DEEPSEEK_URL = "https://api.deepseek.com";

struct DeepSeekArgs {
  std::optional<morv_core::SecretString> api_key;  // none or empty: DEEPSEEK_API_KEY
  morv_core::Json model_kwargs;
};

class DeepSeekLMInvoker : public OpenAIChatCompletionsLMInvoker {
 public:
  // The deprecated single-transformer options are not taken and are ignored.
  static std::shared_ptr<DeepSeekLMInvoker> create(std::string model_name, DeepSeekArgs args = {},
                                                   LMInvokerOptions options = {});
  static std::shared_ptr<BaseLMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "DeepSeekLMInvoker"; }

  const std::set<schema::AttachmentType>& _supported_attachments() const override;

 protected:
  static std::pair<schema::ModelId, OpenAIChatCompletionsArgs> prepare(std::string base_url,
                                                                       std::string model_name,
                                                                       DeepSeekArgs args,
                                                                       LMInvokerOptions& options);
  using OpenAIChatCompletionsLMInvoker::OpenAIChatCompletionsLMInvoker;
  // `create` at another endpoint (tests reach a loopback server this way).
  template <class T = DeepSeekLMInvoker>
  static std::shared_ptr<T> create_at(std::string base_url, std::string model_name,
                                      DeepSeekArgs args, LMInvokerOptions options) {
    auto [model_id, settings] =
        prepare(std::move(base_url), std::move(model_name), std::move(args), options);
    return initialized(
        std::shared_ptr<T>(new T(std::move(model_id), std::move(settings), std::move(options))));
  }

  void _build_config() override;
  void _process_text(const morv_core::Json& message, LMOutput& output) const override;
  void _process_tool_call(const morv_core::Json& message, LMOutput& output) const override;
  void _process_analytics(const internal::openai_chat_completions::ResponseView& response,
                          LMOutput& output) const override;
};

}  // namespace morv_inference::lm_invoker
