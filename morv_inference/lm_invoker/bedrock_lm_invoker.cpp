/*
 * Connects the generic provider invoker to the Bedrock Runtime client. `create` and `from_kwargs`
 * gather the arguments, and `initialize` turns them into three views of the same settings: the
 * options that clients are built from, a masked form for display, and an identity for client
 * management. `create_client` then builds each client from the stored options, so `initialize` has
 * to run before it. The remaining overrides shape requests: the accepted attachments, the
 * configuration derived from tools and schema, and the merging of tool results before messages are
 * formatted.
 */
#include "morv_inference/lm_invoker/bedrock_lm_invoker.hpp"

#include <chrono>
#include <cmath>

#include "morv_core/errors.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_inference/client_management/client_identity.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/bedrock/output.hpp"
#include "morv_inference/lm_invoker/internal/bedrock/request.hpp"
#include "morv_inference/lm_invoker/internal/bedrock/stream.hpp"
#include "morv_inference/lm_invoker/internal/bedrock/translator.hpp"
#include "morv_inference/lm_invoker/internal/invoker_kwargs.hpp"
#include "morv_inference/lm_invoker/internal/provider_lm_invoker_definitions.hpp"
#include "morv_inference/lm_invoker/wire/bedrock.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/utils/build_invoker.hpp"
#include "platform/aws/bedrock_runtime.hpp"

namespace morv_inference::lm_invoker {

// Pairs with the `extern template` declaration in the header: other sources that include it link
// against this one instantiation. It has to sit where the translator and the base's member
// definitions are both included, since the header only forward-declares the translator.
template class ProviderLMInvoker<platform::aws::BedrockRuntimeClient,
                                 internal::bedrock::Translator>;

using morv_inference::internal::key;

namespace {

using morv_core::Json;
namespace bedrock_translator = internal::bedrock;

constexpr std::string_view kServiceName = "service_name";
constexpr std::string_view kBedrockRuntime = "bedrock-runtime";
constexpr std::string_view kRegionName = "region_name";
constexpr std::string_view kSessionToken = "aws_session_token";
constexpr std::string_view kSecretAccessKey = "secret_access_key";

}  // namespace

std::shared_ptr<BedrockLMInvoker> BedrockLMInvoker::create(std::string model_name,
                                                           BedrockInvokerArgs args,
                                                           LMInvokerOptions options) {
  schema::ModelId model_id{schema::ModelProvider::kBedrock, std::move(model_name), std::nullopt};
  // The constructor is protected, so `std::make_shared` could not reach it. Setup lives in
  // `initialize` and not in the constructor because a virtual call made from the base constructor
  // would not reach this class's override.
  return initialized(std::shared_ptr<BedrockLMInvoker>(
      new BedrockLMInvoker(std::move(model_id), std::move(args), std::move(options))));
}

std::shared_ptr<BaseLMInvoker> BedrockLMInvoker::from_kwargs(const morv_core::Kwargs& kwargs) {
  constexpr std::string_view kName = "BedrockLMInvoker";
  internal::check_invoker_kwargs(
      kwargs, kName,
      {"model_name", "access_key_id", "secret_access_key", "region_name", "model_kwargs"});
  std::string model_name = morv_inference::internal::required_model_name(kwargs, kName);
  BedrockInvokerArgs args;
  if (auto access_key_id =
          morv_inference::internal::secret_text_kwarg(kwargs, "access_key_id", kName)) {
    // The access key id is held as plain text, while the secret key below stays wrapped in its
    // `SecretString`.
    args.access_key_id = access_key_id->reveal();
  }
  args.secret_access_key =
      morv_inference::internal::secret_text_kwarg(kwargs, kSecretAccessKey, kName);
  // An absent region leaves the "us-east-1" default of `BedrockInvokerArgs` in place.
  if (auto region = morv_inference::internal::text_kwarg(kwargs, "region_name", kName)) {
    args.region_name = std::move(*region);
  }
  args.model_kwargs = morv_inference::internal::model_kwargs_kwarg(kwargs, kName);
  return create(std::move(model_name), std::move(args), LMInvokerOptions::from_kwargs(kwargs));
}

BedrockLMInvoker::BedrockLMInvoker(schema::ModelId model_id, BedrockInvokerArgs args,
                                   LMInvokerOptions options)
    : ProviderLMInvoker(std::move(model_id), std::move(options)), args_(std::move(args)) {}

void BedrockLMInvoker::initialize() {
  // The base checks the arguments first, so a schema with tools is told
  // before a missing package.
  BaseLMInvoker::initialize();
  morv_core::check_optional_packages("aioboto3", {"bedrock"});
  // The checked mapping is written back because both the client options and the displayed
  // arguments below are taken from it.
  args_.model_kwargs =
      morv_inference::internal::model_kwargs_mapping(args_.model_kwargs, class_name());
  // The client reads its own arguments; the invoker lays the keys and the
  // region over them.
  client_options_ = platform::aws::BedrockRuntimeOptions::from_json(args_.model_kwargs);
  // These three assignments are unconditional: an unset key or secret also replaces whatever the
  // mapping supplied, and the region is the invoker's even if "region_name" was among the model
  // arguments.
  client_options_.credentials.access_key_id = args_.access_key_id;
  client_options_.credentials.secret_access_key = args_.secret_access_key;
  client_options_.region = args_.region_name;
  // A reference into `client_options_`, which holds the real token. The masking below touches only
  // the copy in `client_kwargs_`, so the token is still whole when the identity is built.
  const auto& session_token = client_options_.credentials.session_token;
  client_kwargs_ = args_.model_kwargs;
  // The invoker's own service and region go last, whatever the arguments said.
  client_kwargs_.erase(key(kServiceName));
  client_kwargs_.erase(key(kRegionName));
  // The entry appears only if the caller passed one: a token is shown masked, and an explicit null
  // stays null. A token that comes from the environment is therefore not listed here.
  if (client_kwargs_.contains(kSessionToken)) {
    client_kwargs_[key(kSessionToken)] = session_token ? Json(session_token->masked()) : Json();
  }
  client_kwargs_[key(kServiceName)] = kBedrockRuntime;
  client_kwargs_[key(kRegionName)] = args_.region_name;
  // Starts from the masked arguments, in which two different tokens could look alike, so the real
  // token and secret key are supplied separately through `identity_with_secret`. The access key id
  // goes in as it is, or as null when unset. Without these, clients for different accounts could
  // share one identity.
  Json identity = client_kwargs_;
  identity["access_key_id"] = args_.access_key_id ? Json(*args_.access_key_id) : Json();
  identity =
      client_management::identity_with_secret(std::move(identity), kSessionToken, session_token);
  // The client resolves its credentials when it is built; their absence is
  // a provider failure of the call, translated there like any other, in
  // every client mode.
  register_client_deferring_provider_errors(
      client_config(),
      client_management::identity_with_secret(std::move(identity), kSecretAccessKey,
                                              args_.secret_access_key),
      BaseLMInvoker::model_id_);
}

std::shared_ptr<BedrockLMInvoker::Client> BedrockLMInvoker::create_client() {
  // Works on a copy, so an HTTP client taken from the configuration goes into this client's
  // options only and `client_options_` stays as `initialize` left it for the next call.
  platform::aws::BedrockRuntimeOptions options = client_options_;
  if (client_config() && client_config()->http_client()) {
    options.http_client = client_config()->http_client();
  }
  auto raw = std::make_shared<platform::aws::BedrockRuntimeClient>(std::move(options));
  // Its close is quick and never blocks, so it runs on the caller's loop.
  return std::make_shared<Client>(
      std::move(raw), [](platform::aws::BedrockRuntimeClient& client) { client.close(); });
}

// The set is a function-local static because the method returns a reference, which must outlive
// the call. Audio is left out on purpose of the supported kinds.
const std::set<schema::AttachmentType>& BedrockLMInvoker::_supported_attachments() const {
  static const std::set<schema::AttachmentType> kSupported = {schema::AttachmentType::kDocument,
                                                              schema::AttachmentType::kImage,
                                                              schema::AttachmentType::kVideo};
  return kSupported;
}

void BedrockLMInvoker::_build_config() {
  // Computed aside and committed whole, so a refusal leaves the invoker as
  // it was.
  builtin_config_ = bedrock_translator::build_config(tools(), response_schema());
}

const std::type_info& BedrockLMInvoker::_request_steps_class() const {
  return typeid(BedrockLMInvoker);
}

// Merging has to come before formatting, while the results are still `Message` values. If the
// model asked for two tools and the results arrive as two neighbouring messages, they reach the
// base formatter as one; Converse expects the results of one assistant turn together in the next
// user message.
Json BedrockLMInvoker::_format_messages(const std::vector<Message>& messages) const {
  return ProviderLMInvoker::_format_messages(_merge_adjacent_tool_result_messages(messages));
}

}  // namespace morv_inference::lm_invoker
