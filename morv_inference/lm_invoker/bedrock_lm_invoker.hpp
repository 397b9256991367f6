// The language-model invoker for models hosted on AWS Bedrock, through the
// Bedrock Runtime operations Converse and ConverseStream.
//
//   BedrockInvokerArgs args;
//   args.region_name = "us-west-2";    // credentials: AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY
//   auto invoker = BedrockLMInvoker::create("anthropic.claude-3-haiku-20240307-v1:0", args);
//   LMOutput output = co_await invoker->invoke("Say hello");
//
// It sends text, image, video and document inputs, the caller's tools, and
// a response schema as one forced tool whose input is read back as the
// structured output; it reports usage (cache reads and writes included) and
// the stop reason. Hyperparameters go to the operation unchanged under its
// own names ("inferenceConfig", "additionalModelRequestFields", ...).
// Thinking, native tools, URL and audio attachments are not supported.
//
// Credentials left out come from AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY
// and AWS_SESSION_TOKEN when the client is built; the region is
// `region_name` ("us-east-1" by default). `model_kwargs` are client
// settings: "endpoint_url", "aws_session_token" and "timeout" (seconds,
// bounding each network step); "region_name" and "service_name" there are
// replaced by the invoker's own. The client follows the invoker's
// `ClientConfig`: a client per call (the default), one kept client, or one
// shared through a `ClientManager`.
//
// Throws `morv_core::ValueError` for a response schema with tools (from
// `create` or the setters, which then leave the invoker as it was);
// `morv_core::TypeError` for a client setting it does not know or of the
// wrong type; `morv_core::RuntimeError` reading `client()` in ephemeral
// mode; translated provider errors from the calls (missing credentials
// included).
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
#include "platform/aws/bedrock_runtime.hpp"

namespace morv_inference::lm_invoker {

namespace internal::bedrock {
struct Translator;
}  // namespace internal::bedrock

// The Bedrock-only arguments of `BedrockLMInvoker`; the rest are the base's.
struct BedrockInvokerArgs {
  std::optional<std::string> access_key_id;                  // none: AWS_ACCESS_KEY_ID
  std::optional<morv_core::SecretString> secret_access_key;  // none: AWS_SECRET_ACCESS_KEY
  std::string region_name = "us-east-1";
  morv_core::Json model_kwargs = morv_core::Json::object();
};

extern template class ProviderLMInvoker<platform::aws::BedrockRuntimeClient,
                                        internal::bedrock::Translator>;

class BedrockLMInvoker
    : public ProviderLMInvoker<platform::aws::BedrockRuntimeClient, internal::bedrock::Translator> {
 public:
  static std::shared_ptr<BedrockLMInvoker> create(std::string model_name,
                                                  BedrockInvokerArgs args = {},
                                                  LMInvokerOptions options = {});
  // The builder's form: "model_name", "access_key_id", "secret_access_key",
  // "region_name", "model_kwargs" and the base's argument names; TypeError
  // for any other name.
  static std::shared_ptr<BaseLMInvoker> from_kwargs(const morv_core::Kwargs& kwargs);
  std::string class_name() const override { return "BedrockLMInvoker"; }

  // The model keyword arguments (a session token masked), then
  // "service_name" "bedrock-runtime" and "region_name".
  const morv_core::Json& client_kwargs() const noexcept { return client_kwargs_; }

  const std::set<schema::AttachmentType>& _supported_attachments() const override;

 protected:
  BedrockLMInvoker(schema::ModelId model_id, BedrockInvokerArgs args, LMInvokerOptions options);
  void initialize() override;
  std::shared_ptr<Client> create_client() override;
  // Adjacent tool results go as one user message.
  morv_core::Json _format_messages(const std::vector<Message>& messages) const override;
  // The request writer takes text messages only, which that merge leaves as
  // they are: this class's steps are the ones it writes.
  const std::type_info& _request_steps_class() const override;
  void _build_config() override;

 private:
  BedrockInvokerArgs args_;
  // What every client is built with, the keys included.
  platform::aws::BedrockRuntimeOptions client_options_;
  morv_core::Json client_kwargs_ = morv_core::Json::object();
};

}  // namespace morv_inference::lm_invoker
