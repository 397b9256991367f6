/*
 * Fetches one inference profile: a signed GET whose JSON answer is parsed and returned.
 * Construction resolves credentials, region and endpoint once, and later calls only read them. A
 * call refuses a closed client, checks its parameters, has the request builder assemble the
 * request and run the signing hook on it, then hands it to the HTTP exchange, where an error
 * status becomes a provider error built by the runtime client's code.
 */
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

// The endpoint of the options and the environment, without the slashes it
// ends with.
std::string endpoint_of(const BedrockControlOptions& options, const Environment& environment,
                        const std::string& region) {
  if (options.endpoint_url && !options.endpoint_url->empty()) {
    return *options.endpoint_url;
  }
  if (auto configured = environment("AWS_ENDPOINT_URL_BEDROCK");
      configured && !configured->empty()) {
    return *configured;
  }
  return "https://bedrock." + region + ".amazonaws.com";
}

// resolve_endpoint runs while requests_ is being initialized and assigns credentials_, region_ and
// endpoint_url_. These must stay declared before requests_, or the assignments would reach members
// not yet constructed. The hook holds this, which stays valid because the client cannot be copied.
BedrockControlClient::BedrockControlClient(BedrockControlOptions options)
    : timeout_(options.timeout),
      clock_(options.clock ? std::move(options.clock) : Clock(&std::chrono::system_clock::now)),
      requests_(resolve_endpoint(options), timeout_, {}, nullptr,
                [this](http::HttpRequest& request) { sign_request(request); }),
      http_(nullptr, timeout_) {}

std::string BedrockControlClient::resolve_endpoint(const BedrockControlOptions& options) {
  const Environment environment = options.environment ? options.environment : process_environment();
  credentials_ = Credentials::resolve(options.credentials, environment);
  region_ = resolve_region(options.region, environment);
  endpoint_url_ = endpoint_of(options, environment, region_);
  while (endpoint_url_.size() > 1 && endpoint_url_.back() == '/') {
    endpoint_url_.pop_back();
  }
  http::Url::parse(endpoint_url_);
  return endpoint_url_;
}

// SigV4 over the method, the path and the host, at the moment of building.
void BedrockControlClient::sign_request(http::HttpRequest& request) const {
  const auto url = http::Url::parse(request.url);
  SigningRequest signing;
  signing.method = request.method;
  // Without a query, find gives npos and substr keeps the whole target.
  signing.path = url.target.substr(0, url.target.find('?'));
  signing.headers = {{"Host", url.authority()}};
  SigningOptions options;
  options.region = region_;
  options.service = std::string(BedrockRuntimeClient::kSigningName);
  auto signed_request = sign(signing, credentials_, options, clock_());
  for (auto& [name, value] : signed_request.headers) {
    request.headers.set(std::move(name), std::move(value));
  }
}

BedrockControlClient::~BedrockControlClient() {
  close();
}

boost::asio::awaitable<morv_core::Json> BedrockControlClient::get_inference_profile(
    morv_core::Json parameters) {
  http_.require_open();
  const auto identifier =
      parameters.is_object() ? parameters.find("inferenceProfileIdentifier") : parameters.end();
  // For a non-object the first test already decides, so the end iterator is not dereferenced.
  if (!parameters.is_object() || identifier == parameters.end() || !identifier->is_string() ||
      identifier->get<std::string>().empty()) {
    RawProviderErrorInfo info;
    info.class_path = "botocore.exceptions.ParamValidationError";
    info.message =
        "Parameter validation failed:\nMissing required parameter in input: "
        "\"inferenceProfileIdentifier\"";
    throw RawProviderError(std::move(info));
  }
  http::HttpRequest request = requests_.build(
      "GET", "inference-profiles/" + http::path_escape(identifier->get<std::string>()),
      http::QueryParams(), morv_core::Json(), provider::RequestOptions(), false);
  const provider::ProviderErrors errors{&get_inference_profile_error};
  const auto response = co_await http_.send(std::move(request), errors);
  co_return morv_core::parse_json(response.body);
}

}  // namespace platform::aws
