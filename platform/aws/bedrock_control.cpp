#include "platform/aws/bedrock_control.hpp"

#include <utility>

#include "morv_core/json_depth.hpp"
#include "platform/aws/sigv4.hpp"
#include "platform/http/url.hpp"

namespace platform::aws {

namespace {

RawProviderError get_inference_profile_error(const http::HttpResponse& response) {
  return bedrock_service_error(response, "GetInferenceProfile");
}

}  // namespace

BedrockControlClient::BedrockControlClient(BedrockControlOptions options)
    : timeout_(options.timeout),
      clock_(options.clock ? std::move(options.clock) : Clock(&std::chrono::system_clock::now)),
      http_(nullptr, timeout_) {
  const Environment environment = options.environment ? options.environment : process_environment();
  credentials_ = Credentials::resolve(options.credentials, environment);
  region_ = resolve_region(options.region, environment);
  if (options.endpoint_url && !options.endpoint_url->empty()) {
    endpoint_url_ = *options.endpoint_url;
  } else if (auto configured = environment("AWS_ENDPOINT_URL_BEDROCK");
             configured && !configured->empty()) {
    endpoint_url_ = *configured;
  } else {
    endpoint_url_ = "https://bedrock." + region_ + ".amazonaws.com";
  }
  while (endpoint_url_.size() > 1 && endpoint_url_.back() == '/') {
    endpoint_url_.pop_back();
  }
  http::Url::parse(endpoint_url_);
}

BedrockControlClient::~BedrockControlClient() {
  close();
}

boost::asio::awaitable<morv_core::Json> BedrockControlClient::get_inference_profile(
    morv_core::Json parameters) {
  http_.require_open();
  const auto identifier =
      parameters.is_object() ? parameters.find("inferenceProfileIdentifier") : parameters.end();
  if (!parameters.is_object() || identifier == parameters.end() || !identifier->is_string() ||
      identifier->get<std::string>().empty()) {
    RawProviderErrorInfo info;
    info.class_path = "botocore.exceptions.ParamValidationError";
    info.message =
        "Parameter validation failed:\nMissing required parameter in input: "
        "\"inferenceProfileIdentifier\"";
    throw RawProviderError(std::move(info));
  }
  http::HttpRequest request;
  request.method = "GET";
  request.url =
      endpoint_url_ + "/inference-profiles/" + http::path_escape(identifier->get<std::string>());
  request.timeout = timeout_;
  const auto url = http::Url::parse(request.url);
  SigningRequest signing;
  signing.method = request.method;
  signing.path = url.target.substr(0, url.target.find('?'));
  signing.headers = {{"Host", url.authority()}};
  SigningOptions options;
  options.region = region_;
  options.service = std::string(BedrockRuntimeClient::kSigningName);
  auto signed_request = sign(signing, credentials_, options, clock_());
  request.headers.set("Accept", "application/json");
  for (auto& [name, value] : signed_request.headers) {
    request.headers.set(std::move(name), std::move(value));
  }
  const provider::ProviderErrors errors{&get_inference_profile_error};
  const auto response = co_await http_.send(std::move(request), errors);
  co_return morv_core::parse_json(response.body);
}

}  // namespace platform::aws
