// The embedding invoker for Google's embedding models, on the Gemini
// Developer API (an API key) or on Vertex AI (a service account).
//
//   GoogleEMInvokerArgs args;
//   args.api_key = morv_core::SecretString("...");        // none: GOOGLE_API_KEY
//   auto invoker = GoogleEMInvoker::create("gemini-embedding-001", args);
//   Json task = {{"task_type", "RETRIEVAL_QUERY"}};
//   Vector v = co_await invoker->invoke_one("hello", task);
//
//   GoogleEMInvokerArgs vertex;
//   vertex.credentials_path = "/keys/service-account.json";  // or credentials_info
//   vertex.project_id = "my-project";                        // none: the key's project
//
// Text, audio, document, image and video inputs; a model whose name begins
// with "gemini-embedding-2" embeds a tuple of parts natively as one content.
// All contents travel in one request, except on Vertex AI when some are not
// plain text: its predict route takes texts only, so each content then goes
// in an embedContent request of its own, all at once.
// Hyperparameters are the embedding configuration ("task_type", "title",
// "output_dimensionality", ...). The client follows the `ClientConfig`
// (`ProviderEMInvoker`): by default every provider call builds its own
// (closed when the call ends); the service-account token is fetched once and
// shared by the invoker's clients until it expires. "base_url" in `model_kwargs`
// points the client at another address (a local stand-in).
//
// Throws from `create`: ValueError "Only one of `api_key`, `credentials_path`,
// or `credentials_info` may be provided. ..." and the errors of reading the key.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_inference/em_invoker/provider_em_invoker.hpp"
#include "platform/google_genai/client.hpp"

namespace platform::google_genai {
struct ServiceAccountCredentials;
class ServiceAccountTokenSource;
}  // namespace platform::google_genai

namespace morv_inference::em_invoker {

// The model-name prefix of the models that embed a tuple natively.
inline constexpr std::string_view GOOGLE_MULTIMODAL_EMBEDDING_MODEL = "gemini-embedding-2";

struct GoogleEMInvokerArgs {
  std::optional<morv_core::SecretString> api_key = {};
  std::optional<std::string> credentials_path = {};
  std::optional<morv_core::Json> credentials_info = {};
  std::optional<std::string> project_id = {};
  std::string location = "us-central1";
  // Further client parameters: "base_url", "vertexai", "project", "location".
  morv_core::Json model_kwargs = morv_core::Json::object();
};

class GoogleEMInvoker : public ProviderEMInvoker<platform::google_genai::Client> {
 public:
  static std::shared_ptr<GoogleEMInvoker> create(std::string model_name,
                                                 GoogleEMInvokerArgs args = {},
                                                 EMInvokerOptions options = {});
  // "model_name", "api_key", "credentials_path", "credentials_info",
  // "project_id", "location", "model_kwargs" and the base's option names.
  static std::shared_ptr<GoogleEMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "GoogleEMInvoker"; }

  // The client parameters, credentials shown by the service account's e-mail
  // address and a masked key, never the secrets themselves.
  const morv_core::Json& client_params() const noexcept { return client_params_; }

  const std::set<schema::AttachmentType>& _supported_attachments() const override;
  bool _mix_modalities() const override { return mix_modalities_; }
  std::vector<FormattedContent> _format_content(std::vector<EMContent> content) const override;
  morv_core::Json _parse_attachment(const schema::attachment::Attachment& content) const override;
  morv_core::Json _parse_text(const std::string& content) const override;
  std::string _get_otel_provider_name() const override;

 protected:
  GoogleEMInvoker(schema::ModelId model_id, GoogleEMInvokerArgs args, EMInvokerOptions options);
  void initialize() override;
  std::shared_ptr<platform::google_genai::Client> create_provider_client() override;
  boost::asio::awaitable<std::vector<Vector>> _invoke(
      const std::vector<FormattedContent>& content,
      const morv_core::Json& hyperparameters) override;

 private:
  bool is_vertex() const;
  std::chrono::milliseconds client_timeout() const;

  GoogleEMInvokerArgs args_;
  bool mix_modalities_ = false;
  morv_core::Json client_params_ = morv_core::Json::object();
  std::optional<morv_core::SecretString> api_key_;
  std::shared_ptr<const platform::google_genai::ServiceAccountCredentials> service_account_;
  std::shared_ptr<platform::google_genai::ServiceAccountTokenSource> token_source_;
};

}  // namespace morv_inference::em_invoker
