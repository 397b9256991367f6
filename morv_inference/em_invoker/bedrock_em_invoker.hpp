// The embedding invoker for the embedding models on AWS Bedrock Runtime:
// Cohere Embed, Amazon Titan Embed and TwelveLabs Marengo, the family told
// by the model name's prefix.
//
//   BedrockEMInvokerArgs args;
//   args.region_name = "eu-west-1";                       // default "us-east-1"
//   args.model_kwargs = {{"endpoint_url", "http://127.0.0.1:9000"}};
//   auto invoker = BedrockEMInvoker::create("amazon.titan-embed-text-v2:0", args);
//   std::vector<EMContent> texts = {"first", "second"};
//   auto vectors = co_await invoker->invoke_many(texts);
//
// Cohere sends the whole list in one InvokeModel request, with "input_type"
// "search_document" for a list and "search_query" for a single input,
// whatever the call says. Titan and Marengo send one request per item, all
// at once; Marengo also embeds images (inline base64). The runtime client
// follows the `ClientConfig` (`ProviderEMInvoker`): by default every call
// opens its own, closed when the call ends however it ends. The name
// may be the ARN of an application inference profile: its first model, asked
// once of the control plane at construction (a blocking call; the variable
// AWS_ENDPOINT_URL_BEDROCK points it elsewhere), gives the family, and the
// requests still name the ARN. Without keys the credentials come from
// AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY.
//
// Throws from `create`: ValueError "Currently, the BedrockEMInvoker only
// supports Cohere, Amazon Titan, and Twelve Labs Marengo embedding models.
// Unsupported model name: <name>. "; ValueError "Inference profile has no
// associated models."; the control plane's own errors unchanged; TypeError
// for a `model_kwargs` entry the runtime client does not take. From a call:
// "The '<model>' model does not support attachments." for an image on Cohere
// or Titan, raised inside the provider call before any request (an
// `InvokerRuntimeError` on the span and to the caller); `ProviderInternalError`
// inside the retry for an answer without its vector.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_core/string_enum.hpp"
#include "morv_inference/em_invoker/provider_em_invoker.hpp"
#include "platform/aws/bedrock_runtime.hpp"

namespace morv_inference::em_invoker {

enum class ModelType { kCohere, kMarengo, kTitan };

inline constexpr std::pair<std::string_view, ModelType> MODEL_TYPE_PREFIX_MAP[] = {
    {"cohere.embed", ModelType::kCohere},
    {"amazon.titan-embed", ModelType::kTitan},
    {"us.twelvelabs.marengo", ModelType::kMarengo},
};
inline constexpr std::string_view INFERENCE_PROFILE_PREFIX = "arn:aws:bedrock:";
inline constexpr std::string_view INFERENCE_PROFILE_SUBSTRING = "application-inference-profile/";

struct BedrockEMInvokerArgs {
  std::optional<std::string> access_key_id = {};
  std::optional<morv_core::SecretString> secret_access_key = {};
  std::string region_name = "us-east-1";
  // Options of every runtime client: "endpoint_url", "aws_session_token".
  morv_core::Json model_kwargs = morv_core::Json::object();
};

class BedrockEMInvoker : public ProviderEMInvoker<platform::aws::BedrockRuntimeClient> {
 public:
  static std::shared_ptr<BedrockEMInvoker> create(std::string model_name,
                                                  BedrockEMInvokerArgs args = {},
                                                  EMInvokerOptions options = {});
  // "model_name", "access_key_id", "secret_access_key", "region_name",
  // "model_kwargs" and the base's option names.
  static std::shared_ptr<BedrockEMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "BedrockEMInvoker"; }

  ModelType model_type() const noexcept { return model_type_; }
  // The runtime client's options: `model_kwargs`, then "service_name" and
  // "region_name".
  const morv_core::Json& client_kwargs() const noexcept { return client_kwargs_; }

  static ModelType _get_model_type(const std::string& model_name, const BedrockEMInvokerArgs& args);
  // The model id of the profile's first model; blocks until the control
  // plane answers.
  static std::string _get_inference_profile_model(const std::string& model_name,
                                                  const BedrockEMInvokerArgs& args);

  const std::set<schema::AttachmentType>& _supported_attachments() const override;
  morv_core::Json _format_hyperparameters(morv_core::Json hyperparameters,
                                          bool is_list_input) const override;
  morv_core::Json _parse_text(const std::string& content) const override;
  morv_core::Json _parse_attachment(const schema::attachment::Attachment& content) const override;

 protected:
  BedrockEMInvoker(schema::ModelId model_id, ModelType model_type, BedrockEMInvokerArgs args,
                   EMInvokerOptions options);
  void initialize() override;
  std::shared_ptr<platform::aws::BedrockRuntimeClient> create_provider_client() override;
  boost::asio::awaitable<std::vector<Vector>> _invoke(
      const std::vector<FormattedContent>& content,
      const morv_core::Json& hyperparameters) override;

 private:
  ModelType model_type_;
  BedrockEMInvokerArgs args_;
  morv_core::Json client_kwargs_ = morv_core::Json::object();
};

}  // namespace morv_inference::em_invoker

template <>
struct morv_core::EnumTraits<morv_inference::em_invoker::ModelType> {
  using E = morv_inference::em_invoker::ModelType;
  static constexpr std::string_view name = "ModelType";
  static constexpr std::string_view description =
      "Defines the type of the Bedrock embedding model.";
  static constexpr EnumEntry<E> entries[] = {
      {E::kCohere, "COHERE", "cohere"},
      {E::kMarengo, "MARENGO", "marengo"},
      {E::kTitan, "TITAN", "titan"},
  };
};
