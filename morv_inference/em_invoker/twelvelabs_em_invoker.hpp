// The embedding invoker for TwelveLabs' Marengo models: texts, images,
// audio and videos.
//
//   TwelveLabsEMInvokerArgs args;
//   args.api_key = morv_core::SecretString("tlk_...");   // none or empty: TWELVELABS_API_KEY
//   EMInvokerOptions options;
//   options.vector_fuser = std::string("average");        // videos need one
//   options.retry_config = RetryConfig::with_timeout(600.0);
//   auto invoker = TwelveLabsEMInvoker::create("marengo3.0", args, options);
//   Vector video = co_await invoker->invoke_one(clip);
//
// Each item takes its own request, all of a call at once: a text, image or
// audio goes to the single-input embed; on "marengo3.0" a tuple of texts
// and images is one multi-input embed (a tuple of texts only is embedded as
// its texts joined by line breaks); a video file or URL becomes an embedding
// task, created, waited for (polling, with a status line logged each time)
// and retrieved, its whole-video segments fused with the invoker's fuser.
// The wait stops with the call: its time limit or a cancellation ends the
// polling at once, and nothing is left running. Hyperparameters
// "video_embed_create_params", "wait_for_done_params" (e.g. "sleep_interval",
// "max_wait" in seconds) and "video_embed_retrieve_params" go to the task's
// three steps only. "base_url" in `model_kwargs` points the client at
// another endpoint (a local stand-in).
//
// Throws from `create`: ValueError "If `api_key` is not provided, the
// `TWELVELABS_API_KEY` environment variable must be set."; TypeError for a
// `model_kwargs` entry "api_key" or an option the client does not take.
// From a call: "Vector fuser is required to process video embedding." and
// the mixed-input errors, raised inside the provider call before any request
// (an `InvokerRuntimeError` on the span and to the caller); the provider's
// errors translated; "Video embedding task failed with ID: <id>" for a task
// that failed. The client follows the `ClientConfig` (`ProviderEMInvoker`).
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/em_invoker/provider_em_invoker.hpp"
#include "platform/twelvelabs/client.hpp"

namespace morv_inference::em_invoker {

// The models that embed a tuple of texts and images as one input.
const std::set<std::string, std::less<>>& twelvelabs_mix_modality_models();
// The hyperparameters of the video road, never sent with other requests.
const std::set<std::string, std::less<>>& twelvelabs_video_embedding_params();

struct TwelveLabsEMInvokerArgs {
  std::optional<morv_core::SecretString> api_key = {};
  morv_core::Json model_kwargs = morv_core::Json::object();
};

class TwelveLabsEMInvoker : public ProviderEMInvoker<platform::twelvelabs::Client> {
 public:
  static std::shared_ptr<TwelveLabsEMInvoker> create(std::string model_name,
                                                     TwelveLabsEMInvokerArgs args = {},
                                                     EMInvokerOptions options = {});
  // "model_name", "api_key", "model_kwargs" and the base's option names.
  static std::shared_ptr<TwelveLabsEMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "TwelveLabsEMInvoker"; }

  const std::set<schema::AttachmentType>& _supported_attachments() const override;
  bool _mix_modalities() const override { return mix_modalities_; }
  morv_core::Json _parse_text(const std::string& content) const override;
  morv_core::Json _parse_attachment(const schema::attachment::Attachment& content) const override;
  morv_core::Json _parse_url_attachment(
      const schema::attachment::URLAttachment& content) const override;
  // {"input_text": <texts joined by line breaks, or null>, "media_sources":
  // [{"media_type": "image", "url" or "base64_string": ...}]}.
  morv_core::Json _parse_multimodal_input(const schema::EMTuple& content) const;
  // Checks every item's form (MIME types, mixed tuples, a fuser for videos);
  // the provider call runs it before any request.
  void _check_content(const std::vector<FormattedContent>& content) const;

 protected:
  TwelveLabsEMInvoker(schema::ModelId model_id, morv_core::SecretString api_key,
                      TwelveLabsEMInvokerArgs args, EMInvokerOptions options);
  void initialize() override;
  std::shared_ptr<platform::twelvelabs::Client> create_provider_client() override;
  boost::asio::awaitable<std::vector<Vector>> _invoke(
      const std::vector<FormattedContent>& content,
      const morv_core::Json& hyperparameters) override;

  using Client = platform::twelvelabs::Client;
  boost::asio::awaitable<Vector> _invoke_single_content(Client& client, EMContent content,
                                                        const morv_core::Json& hyperparameters);
  boost::asio::awaitable<Vector> _embed_mix_modality(Client& client, const schema::EMTuple& content,
                                                     const morv_core::Json& hyperparameters);
  boost::asio::awaitable<Vector> _embed_video(Client& client,
                                              platform::twelvelabs::EmbedInput content_metadata,
                                              const morv_core::Json& hyperparameters);
  boost::asio::awaitable<std::string> _retrieve_video_embedding(
      Client& client, const std::string& task_id, const morv_core::Json& hyperparameters);
  boost::asio::awaitable<Vector> _parse_video_embedding(const std::string& embeddings);

 private:
  morv_core::SecretString api_key_;
  TwelveLabsEMInvokerArgs args_;
  bool mix_modalities_ = false;
  platform::twelvelabs::ClientOptions client_options_;
};

}  // namespace morv_inference::em_invoker
