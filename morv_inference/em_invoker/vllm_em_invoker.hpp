// The embedding invoker for a vLLM server's OpenAI-compatible embeddings
// endpoint, with text, image and audio inputs.
//
//   auto invoker = VLLMEMInvoker::create("BAAI/bge-m3", "http://127.0.0.1:8000/v1");
//   EMTuple parts{"a caption", image};
//   Vector v = co_await invoker->invoke_one(parts);   // one vector
//
// Each item is sent as its own request, all of a call at once: a
// conversation of one user message whose content lists the item's parts
// ({"type": "text"}, {"type": "image_url"} with a data URL or the URL,
// {"type": "input_audio"} with base64 and the MIME subtype, {"type":
// "audio_url"}), so a tuple is embedded natively as one vector. Hyperparameters
// go at the top level of every body. The client follows the `ClientConfig`
// (`ProviderEMInvoker`), with the retry policy's timeout.
//
// Throws from `create`: the base's argument errors; TypeError for a
// `model_kwargs` entry "base_url", "headers" or "timeout". From a call:
// formatting errors before any request ("Attachment data is empty."), then the
// base's translated errors; an answer without a vector is
// `ProviderInternalError` "Failed to get embedding vector from the API
// response.".
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/em_invoker/provider_em_invoker.hpp"
#include "platform/vllm/client.hpp"

namespace morv_inference::em_invoker {

struct VLLMEMInvokerArgs {
  std::optional<morv_core::SecretString> api_key = {};
  // Further options of the HTTP client ("trust_env", "max_idle_per_host").
  morv_core::Json model_kwargs = morv_core::Json::object();
};

class VLLMEMInvoker : public ProviderEMInvoker<platform::vllm::Client> {
 public:
  static std::shared_ptr<VLLMEMInvoker> create(std::string model_name, std::string base_url,
                                               VLLMEMInvokerArgs args = {},
                                               EMInvokerOptions options = {});
  // "model_name", "base_url", "api_key", "model_kwargs" and the base's names.
  static std::shared_ptr<VLLMEMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "VLLMEMInvoker"; }

  const std::set<schema::AttachmentType>& _supported_attachments() const override;
  bool _mix_modalities() const override { return true; }
  std::vector<FormattedContent> _format_content(std::vector<EMContent> content) const override;
  morv_core::Json _parse_text(const std::string& content) const override;
  morv_core::Json _parse_attachment(const schema::attachment::Attachment& content) const override;
  morv_core::Json _parse_url_attachment(
      const schema::attachment::URLAttachment& content) const override;

 protected:
  VLLMEMInvoker(schema::ModelId model_id, std::string base_url, VLLMEMInvokerArgs args,
                EMInvokerOptions options);
  void initialize() override;
  std::shared_ptr<platform::vllm::Client> create_provider_client() override;
  boost::asio::awaitable<std::vector<Vector>> _invoke(
      const std::vector<FormattedContent>& content,
      const morv_core::Json& hyperparameters) override;
  boost::asio::awaitable<Vector> _invoke_single(platform::vllm::Client& client,
                                                const morv_core::Json& item,
                                                const morv_core::Json& hyperparameters);

 private:
  std::string base_url_;
  VLLMEMInvokerArgs args_;
  platform::vllm::ClientOptions client_options_;
};

}  // namespace morv_inference::em_invoker
