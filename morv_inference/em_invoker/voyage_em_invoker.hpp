// The embedding invoker for Voyage AI's models, in the mode the model name
// picks: "voyage-multimodal..." embeds texts, images and videos (a tuple of
// them as one input), "voyage-context..." embeds each text as a document of
// one chunk, and every other name embeds texts.
//
//   VoyageEMInvokerArgs args;
//   args.api_key = morv_core::SecretString("pa-...");   // none or empty: VOYAGE_API_KEY
//   args.input_type = "document";                     // default "query"; none sends null
//   auto invoker = VoyageEMInvoker::create("voyage-multimodal-3.5", args);
//   EMTuple parts{"a cat", image};
//   Vector one = co_await invoker->invoke_one(parts);
//
// One request per call carries every input, with "model", "input_type" and
// the hyperparameters (which may replace either). The client follows the
// `ClientConfig` (`ProviderEMInvoker`), keeps the retry policy's time limit
// and never retries on its own; "base_url" in
// `model_kwargs` points it at another endpoint (a local stand-in).
//
// Throws from `create`: ValueError "If `api_key` is not provided, the
// `VOYAGE_API_KEY` environment variable must be set."; ValueError for an
// input type that is no `VoyageInputType` value; TypeError for a
// `model_kwargs` entry "api_key" or an option the client does not take. From
// a call: ValueError "The '<model>' model does not support attachments." in
// the standard mode; `ProviderInvalidArgsError` for a true
// "enable_auto_chunking" hyperparameter, before any request.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/em_invoker/provider_em_invoker.hpp"
#include "morv_inference/em_invoker/wire/voyage.hpp"
#include "platform/voyage/client.hpp"

namespace morv_inference::em_invoker {

// The client operation of each mode.
inline constexpr std::pair<wire::voyage::EmbedMode, std::string_view> EMBED_METHOD_MAP[] = {
    {wire::voyage::EmbedMode::kStandard, "embed"},
    {wire::voyage::EmbedMode::kMultimodal, "multimodal_embed"},
    {wire::voyage::EmbedMode::kContext, "contextualized_embed"},
};

struct VoyageEMInvokerArgs {
  std::optional<morv_core::SecretString> api_key = {};
  morv_core::Json model_kwargs = morv_core::Json::object();
  // A `VoyageInputType` value, or none to send null.
  std::optional<std::string> input_type = "query";
};

class VoyageEMInvoker : public ProviderEMInvoker<platform::voyage::AsyncClient> {
 public:
  static std::shared_ptr<VoyageEMInvoker> create(std::string model_name,
                                                 VoyageEMInvokerArgs args = {},
                                                 EMInvokerOptions options = {});
  // "model_name", "api_key", "model_kwargs", "input_type" and the base's
  // option names.
  static std::shared_ptr<VoyageEMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "VoyageEMInvoker"; }

  wire::voyage::EmbedMode embed_mode() const noexcept { return embed_mode_; }
  const std::optional<std::string>& input_type() const noexcept { return args_.input_type; }

  const std::set<schema::AttachmentType>& _supported_attachments() const override;
  bool _mix_modalities() const override;
  std::vector<FormattedContent> _format_content(std::vector<EMContent> content) const override;
  morv_core::Json _parse_text(const std::string& content) const override;
  morv_core::Json _parse_attachment(const schema::attachment::Attachment& content) const override;
  morv_core::Json _parse_url_attachment(
      const schema::attachment::URLAttachment& content) const override;

 protected:
  VoyageEMInvoker(schema::ModelId model_id, morv_core::SecretString api_key,
                  VoyageEMInvokerArgs args, EMInvokerOptions options);
  void initialize() override;
  std::shared_ptr<platform::voyage::AsyncClient> create_provider_client() override;
  boost::asio::awaitable<std::vector<Vector>> _invoke(
      const std::vector<FormattedContent>& content,
      const morv_core::Json& hyperparameters) override;

 private:
  void refuse_outside_multimodal() const;

  morv_core::SecretString api_key_;
  VoyageEMInvokerArgs args_;
  wire::voyage::EmbedMode embed_mode_ = wire::voyage::EmbedMode::kStandard;
  platform::voyage::ClientOptions client_options_;
};

}  // namespace morv_inference::em_invoker
