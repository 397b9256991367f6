// The language-model invoker that reaches a model through a LangChain chat
// model: one the caller hands over, or one built by class path from the
// application's registry (utils/langchain.hpp).
//
//   LangChainInvokerArgs args;
//   args.model = std::make_shared<MyChatModel>("my-model");   // a BaseChatModel
//   auto invoker = LangChainLMInvoker::create(std::move(args));
//   LMOutput output = co_await invoker->invoke("Say hello");
//
//   // or by class path, registered beforehand with register_langchain_model:
//   LangChainInvokerArgs args;
//   args.model_class_path = "my_pkg.MyChatModel";
//   args.model_name = "my-model";
//   args.model_kwargs = morv_core::Kwargs{{"temperature", 0.2}};
//
// A model built by class path receives "model" (the name), the model
// arguments, "timeout" (the retry configuration's) and "max_retries" (0), the
// last two replacing the caller's: only the invoker's retry policy repeats a
// call. A model handed over keeps its own settings. Tools are bound to the
// model (`bind_tools`), a response schema through `with_structured_output`
// with the raw answer included; the two exclude each other. The call's
// hyperparameters reach the model as its named arguments; a streamed call
// adds "stream_usage" = true. Input: text and images (as data URLs); no URL
// attachments, native tools or thinking. The invoker holds no client: a
// `client_config` is ignored with the base's warning.
//
// Throws `morv_core::ValueError` "Either `model` or `model_class_path` with
// `model_name` must be provided." and "The `response_schema` parameter is not
// compatible with `tools`." (from `create` and the setters); the registry's
// errors for a class path it does not know; `morv_core::TypeError` when the
// registered class is not a chat model; translated errors from the calls.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"

namespace platform::langchain {
class BaseChatModel;
class Runnable;
}  // namespace platform::langchain

namespace morv_inference::lm_invoker {

// The LangChain-only arguments of `LangChainLMInvoker`; the rest are the base's.
// An empty text counts as not given.
struct LangChainInvokerArgs {
  // Wins over the class path when given.
  std::shared_ptr<platform::langchain::BaseChatModel> model;
  std::string model_class_path;  // "<package>.<Class>"
  std::string model_name;
  morv_core::Kwargs model_kwargs;
};

class LangChainLMInvoker : public BaseLMInvoker {
 public:
  static std::shared_ptr<LangChainLMInvoker> create(LangChainInvokerArgs args = {},
                                                    LMInvokerOptions options = {});
  // The builder's form: "model" (a std::shared_ptr<BaseChatModel>),
  // "model_class_path", "model_name", "model_kwargs" (a mapping or Kwargs)
  // and the base's names; TypeError for any other name.
  static std::shared_ptr<BaseLMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "LangChainLMInvoker"; }

  // The chat model, as handed over or built; fixed for the invoker's life.
  const std::shared_ptr<platform::langchain::BaseChatModel>& plain_model() const noexcept {
    return plain_model_;
  }
  // What calls go to: the plain model, bound to the tools, or its
  // structured-output runnable. Rebuilt by every change of tools or schema.
  const std::shared_ptr<platform::langchain::Runnable>& model() const noexcept { return model_; }

  const std::set<schema::AttachmentType>& _supported_attachments() const override;

 protected:
  LangChainLMInvoker(schema::ModelId model_id,
                     std::shared_ptr<platform::langchain::BaseChatModel> plain_model,
                     LMInvokerOptions options);
  LangChainLMInvoker(const LangChainLMInvoker& other) = default;
  std::shared_ptr<BaseLMInvoker> _clone_object() const override;

  void _build_config() override;
  boost::asio::awaitable<LMOutput> _invoke(morv_core::Json messages, const morv_core::Json& config,
                                           OutputTransformerChain* streamer, bool stream) override;
  morv_core::Json _format_messages(const std::vector<Message>& messages) const override;

  morv_core::Json _parse_attachment(const schema::attachment::Attachment& content) const override;
  morv_core::Json _parse_tool_call(const schema::ToolCall& content) const override;
  morv_core::Json _parse_tool_result(const schema::ToolResult& content) const override;
  morv_core::Json _parse_text(const std::string& content,
                              const morv_core::Json& kwargs) const override;

 private:
  std::shared_ptr<platform::langchain::BaseChatModel> plain_model_;
  std::shared_ptr<platform::langchain::Runnable> model_;
};

}  // namespace morv_inference::lm_invoker
