// A client of the Bedrock control plane, for the one operation the embedding
// invokers need: GetInferenceProfile, signed with SigV4 like the runtime.
//
//   platform::aws::BedrockControlOptions options;
//   options.region = "us-east-1";
//   platform::aws::BedrockControlClient client(std::move(options));
//   Json parameters = {
//       {"inferenceProfileIdentifier", "arn:aws:bedrock:...:application-inference-profile/x"}};
//   Json profile = co_await client.get_inference_profile(parameters);
//   std::string first = profile["models"][0]["modelArn"];
//
// The request is GET /inference-profiles/{identifier} (percent-encoded) on
// `endpoint_url`, else the variable AWS_ENDPOINT_URL_BEDROCK (the AWS
// tools' per-service endpoint setting; tests point it at a loopback
// server), else "https://bedrock.<region>.amazonaws.com". Credentials and
// region resolve as for the runtime client. Requests are built by
// `provider::RequestBuilder`, whose signing hook signs each one (SigV4, at
// the time it is built), and exchanged through the checked exchange.
//
// Throws `platform::RawProviderError` as the runtime client does (the
// credential and region errors, "botocore.exceptions.ParamValidationError",
// "botocore.errorfactory.<ErrorType>" naming the GetInferenceProfile
// operation, the transport's "httpx.*" errors); `morv_core::JSONDecodeError`
// for an answer that is not JSON.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>

#include "morv_core/json.hpp"
#include "platform/aws/bedrock_runtime.hpp"
#include "platform/aws/credentials.hpp"
#include "platform/provider/provider_exchange.hpp"
#include "platform/provider/request_builder.hpp"

namespace platform::aws {

struct BedrockControlOptions {
  CredentialArguments credentials;
  std::optional<std::string> region;
  std::optional<std::string> endpoint_url;
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  Clock clock;
  Environment environment;
};

class BedrockControlClient {
 public:
  explicit BedrockControlClient(BedrockControlOptions options = {});
  ~BedrockControlClient();
  BedrockControlClient(const BedrockControlClient&) = delete;
  BedrockControlClient& operator=(const BedrockControlClient&) = delete;

  boost::asio::awaitable<morv_core::Json> get_inference_profile(morv_core::Json parameters);

  const std::string& endpoint_url() const noexcept { return endpoint_url_; }
  void close() noexcept { http_.close(); }

 private:
  // Resolves the credentials, the region and the endpoint; returns the endpoint.
  std::string resolve_endpoint(const BedrockControlOptions& options);
  void sign_request(http::HttpRequest& request) const;

  Credentials credentials_;
  std::string region_;
  std::string endpoint_url_;
  std::chrono::milliseconds timeout_;
  Clock clock_;
  provider::RequestBuilder requests_;
  provider::ProviderHttp http_;
};

}  // namespace platform::aws
