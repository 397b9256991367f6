// The language-model invoker for the xAI chat service, over gRPC.
//
//   auto invoker = XAILMInvoker::create("grok-4");
//   LMOutput output = co_await invoker->invoke("Say hello");
//
// It sends the conversation with its system message in place, function
// tools and the service's own tools (code execution; web search, or X search
// with the native tool's option "search_type": "x_search"), structured
// output through a JSON-schema response format, reasoning effort and extra
// thinking arguments when thinking is on, and asks for code-execution outputs
// when the code interpreter is set. Models whose name holds "-image"
// generate one image from a single text prompt instead of chatting.
//
// `XAIInvokerArgs::api_key` unset or empty means XAI_API_KEY; `model_kwargs`
// are further client parameters ("api_host", "channel_options", ...), after
// which "timeout" (the retry configuration's, in seconds) and
// "channel_options" (channel retries off) are written, then "api_key". The
// client's lifecycle follows the invoker's `ClientConfig`: a client per call
// (the default), one kept client, or one shared through a `ClientManager`.
//
// Throws `morv_core::ValueError` for a response schema with tools, the image
// tool on a model without "-image", and a prompt of an image model that is
// not one text; `morv_core::TypeError` for a configuration naming "model",
// "messages" or "prompt"; `morv_core::RuntimeError` reading `client()` in
// ephemeral mode; translated provider errors from the calls.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/lm_invoker/provider_lm_invoker.hpp"
#include "morv_inference/lm_invoker/wire/xai.hpp"

namespace platform::xai {
class AsyncClient;
}  // namespace platform::xai

namespace morv_inference::lm_invoker {

namespace internal::xai {
struct Translator;
}  // namespace internal::xai

// The xAI-only arguments of `XAILMInvoker`; the rest are the base's.
struct XAIInvokerArgs {
  std::optional<morv_core::SecretString> api_key;  // none or empty: XAI_API_KEY
  morv_core::Json model_kwargs = morv_core::Json::object();
};

extern template class ProviderLMInvoker<platform::xai::AsyncClient, internal::xai::Translator>;

class XAILMInvoker
    : public ProviderLMInvoker<platform::xai::AsyncClient, internal::xai::Translator> {
 public:
  static constexpr std::string_view IMAGE_GENERATION_MODEL_SUBSTRING =
      wire::xai::IMAGE_GENERATION_MODEL_SUBSTRING;
  static constexpr std::string_view DEFAULT_IMAGE_RESPONSE_FORMAT =
      wire::xai::DEFAULT_IMAGE_RESPONSE_FORMAT;
  static constexpr int CODE_EXECUTION_TOOL_CALL_TYPE = wire::xai::CODE_EXECUTION_TOOL_CALL_TYPE;

  static std::shared_ptr<XAILMInvoker> create(std::string model_name, XAIInvokerArgs args = {},
                                              LMInvokerOptions options = {});
  // The builder's form: "model_name", "api_key", "model_kwargs" and the
  // base's argument names; TypeError for any other name.
  static std::shared_ptr<BaseLMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "XAILMInvoker"; }

  bool image_generation() const noexcept { return image_generation_; }
  // The client parameters: the model keyword arguments, "timeout",
  // "channel_options", then "api_key" (masked) when one was given.
  const morv_core::Json& client_params() const noexcept { return client_params_; }
  const std::set<std::string>& _tool_names() const noexcept { return tool_names_; }

  const std::set<schema::AttachmentType>& _supported_attachments() const override;
  const std::set<schema::AttachmentType>& _supported_url_attachments() const override;
  const std::set<schema::NativeToolType>& _supported_native_tools() const override;

 protected:
  XAILMInvoker(schema::ModelId model_id, XAIInvokerArgs args, LMInvokerOptions options);
  void initialize() override;
  std::shared_ptr<Client> create_client() override;
  std::optional<std::string_view> _missing_key_variable() const override;

  // The native tools and the tool names.
  internal::TranslatorContext _translator_context() const override;
  // An image model takes one text prompt to another call.
  boost::asio::awaitable<LMOutput> _invoke(morv_core::Json messages, const morv_core::Json& config,
                                           OutputTransformerChain* streamer, bool stream) override;
  boost::asio::awaitable<schema::ContextWindow> _get_context_window() override;
  void _build_config() override;
  std::unique_ptr<operations::FileOperations> _create_file() override;

 private:
  XAIInvokerArgs args_;
  bool image_generation_ = false;
  morv_core::Json client_params_ = morv_core::Json::object();
  std::set<std::string> tool_names_;
};

}  // namespace morv_inference::lm_invoker
