// The language-model invoker for LiteLLM's completion function: any model a
// "provider/model" text names, asked in the Chat Completions shape.
//
//   auto invoker = LiteLLMLMInvoker::create("groq/llama-3.1-8b-instant");
//   LMOutput output = co_await invoker->invoke("Hi");       // GROQ_API_KEY
//
//   LiteLLMArgs args;                                       // a completion function of your own
//   args.acompletion = [](LiteLLMArguments arguments) -> awaitable<LiteLLMCompletion> {
//     co_return LiteLLMCompletion{};
//   };
//
// The completion function gets the named arguments "model" (the whole model
// text), "messages", "stream" and every entry of the call's configuration,
// verbatim, and nothing else: no key, base URL, timeout or retry count (the
// invoker's retry policy wraps the call). The default sends the request to
// the provider's OpenAI-compatible Chat Completions endpoint: "openai/..." to
// OpenAI, the providers of the compatible-provider table (Groq, Together AI,
// DeepInfra, ...) to theirs, each with its key variable, and any provider to
// the base URL an "api_base" (or "base_url") argument names, with an
// "api_key" argument as its key; those three arguments configure the client
// and are not sent.
//
// The invoker owns no client: a client configuration is warned about and
// ignored, and `release_resources` does nothing.
//
// Throws the base invoker's errors; at call time the completion function's
// errors as the retry policy translates them ("litellm.<Name>" class paths
// from the default).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "morv_inference/lm_invoker/litellm_completion.hpp"
#include "morv_inference/lm_invoker/openai_chat_completions_lm_invoker.hpp"

namespace morv_inference::lm_invoker {

// The default completion function (see above).
boost::asio::awaitable<LiteLLMCompletion> litellm_acompletion(LiteLLMArguments arguments);

struct LiteLLMArgs {
  // Empty: `litellm_acompletion`.
  LiteLLMCompletionFunction acompletion;
};

class LiteLLMLMInvoker : public OpenAIChatCompletionsLMInvoker {
 public:
  static std::shared_ptr<LiteLLMLMInvoker> create(std::string model_id, LiteLLMArgs args = {},
                                                  LMInvokerOptions options = {});
  // "model_id" and the base's names.
  static std::shared_ptr<BaseLMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "LiteLLMLMInvoker"; }

  // Nothing is held, so nothing is released.
  boost::asio::awaitable<void> release_resources() override;

  const std::set<schema::AttachmentType>& _supported_attachments() const override;

 protected:
  LiteLLMLMInvoker(schema::ModelId model_id, LiteLLMArgs args, bool client_config_given,
                   LMInvokerOptions options);
  void initialize() override;
  boost::asio::awaitable<LMOutput> _invoke(morv_core::Json messages, const morv_core::Json& config,
                                           OutputTransformerChain* streamer, bool stream) override;

 private:
  LiteLLMCompletionFunction acompletion_;
  bool client_config_given_ = false;
};

}  // namespace morv_inference::lm_invoker
