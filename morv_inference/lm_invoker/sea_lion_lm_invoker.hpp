// The language-model invoker for the SEA-LION API, which accepts Chat
// Completions requests.
//
//   auto invoker = SeaLionLMInvoker::create("aisingapore/Gemma-SEA-LION-v4-27B-IT");
//   LMOutput output = co_await invoker->invoke("Apa kabar?");   // key: SEA_LION_API_KEY
//
// The endpoint is fixed, thinking is always off, raw responses are never
// kept, and file attachments are refused (image and video URLs pass).
//
// Throws `morv_core::ValueError` "If `api_key` is not provided, the
// `SEA_LION_API_KEY` environment variable must be set." before anything
// else.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>

#include "morv_inference/lm_invoker/openai_chat_completions_lm_invoker.hpp"

namespace morv_inference::lm_invoker {

inline constexpr std::string_view SEA_LION_URL = "https://api.sea-lion.ai/v1/";

struct SeaLionArgs {
  std::optional<morv_core::SecretString> api_key;  // none or empty: SEA_LION_API_KEY
  morv_core::Json model_kwargs;
};

class SeaLionLMInvoker : public OpenAIChatCompletionsLMInvoker {
 public:
  // The thinking option is not taken: thinking stays off.
  static std::shared_ptr<SeaLionLMInvoker> create(std::string model_name, SeaLionArgs args = {},
                                                  LMInvokerOptions options = {});
  static std::shared_ptr<BaseLMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "SeaLionLMInvoker"; }

  const std::set<schema::AttachmentType>& _supported_attachments() const override;

 protected:
  using OpenAIChatCompletionsLMInvoker::OpenAIChatCompletionsLMInvoker;
  // Requests are written, and answers read, with the base class's steps:
  // straight to and from their text.
  const std::type_info& _request_steps_class() const override { return typeid(SeaLionLMInvoker); }
  const std::type_info& _answer_steps_class() const override { return typeid(SeaLionLMInvoker); }
  static std::pair<schema::ModelId, OpenAIChatCompletionsArgs> prepare(std::string base_url,
                                                                       std::string model_name,
                                                                       SeaLionArgs args,
                                                                       LMInvokerOptions& options);
  // `create` at another endpoint (tests reach a loopback server this way).
  template <class T = SeaLionLMInvoker>
  static std::shared_ptr<T> create_at(std::string base_url, std::string model_name,
                                      SeaLionArgs args, LMInvokerOptions options) {
    auto [model_id, settings] =
        prepare(std::move(base_url), std::move(model_name), std::move(args), options);
    return initialized(
        std::shared_ptr<T>(new T(std::move(model_id), std::move(settings), std::move(options))));
  }
};

}  // namespace morv_inference::lm_invoker
