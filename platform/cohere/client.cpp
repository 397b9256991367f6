#include "platform/cohere/client.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "platform/embedding_reader.hpp"
#include "platform/http/client_arguments.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/provider_errors.hpp"
#include "platform/http/provider_exchange.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"

namespace platform::cohere {

namespace {

constexpr std::string_view kOwner = "AsyncClientV2";

constexpr http::StatusClass kStatusClasses[] = {
    {400, "cohere.errors.bad_request_error.BadRequestError"},
    {401, "cohere.errors.unauthorized_error.UnauthorizedError"},
    {403, "cohere.errors.forbidden_error.ForbiddenError"},
    {404, "cohere.errors.not_found_error.NotFoundError"},
    {422, "cohere.errors.unprocessable_entity_error.UnprocessableEntityError"},
    {429, "cohere.errors.too_many_requests_error.TooManyRequestsError"},
    {498, "cohere.errors.invalid_token_error.InvalidTokenError"},
    {499, "cohere.errors.client_closed_request_error.ClientClosedRequestError"},
    {500, "cohere.errors.internal_server_error.InternalServerError"},
    {501, "cohere.errors.not_implemented_error.NotImplementedError"},
    {503, "cohere.errors.service_unavailable_error.ServiceUnavailableError"},
    {504, "cohere.errors.gateway_timeout_error.GatewayTimeoutError"},
};

// Cohere's errors print "status_code: <status>, body: <body>".
RawProviderError status_error(const http::HttpResponse& response) {
  constexpr std::string_view kGeneric = "cohere.core.api_error.ApiError";
  RawProviderErrorInfo info = http::status_error_info(
      response, http::name_for_status(response.status, kStatusClasses, kGeneric, kGeneric));
  info.message = "status_code: " + std::to_string(response.status) +
                 ", body: " + (info.body ? morv_core::py_repr(*info.body) : response.body);
  return RawProviderError(std::move(info));
}

const http::ProviderErrors kErrors{&status_error};

}  // namespace

ClientV2Options ClientV2Options::read(const morv_core::Json& kwargs) {
  ClientV2Options options = http::read_client_arguments<ClientV2Options>(
      kwargs, {kOwner, kOwner, "header"},
      [](ClientV2Options&, const std::string&, const morv_core::Json&) { return false; });
  if (options.max_retries) {
    http::require_no_retries(*options.max_retries, kOwner);
  }
  return options;
}

AsyncClientV2::AsyncClientV2(ClientV2Options options) {
  url_ = http::without_trailing_slashes(options.base_url.value_or(std::string(kDefaultBaseUrl))) +
         "/v2/embed";
  if (!options.api_key) {
    if (auto from_env = http::environment_value("COHERE_API_KEY")) {
      options.api_key = morv_core::SecretString(std::move(*from_env));
    }
  }
  http::ClientOptions http_options;
  http_options.timeout = options.timeout;
  http_options.default_headers = options.default_headers;
  http_options.default_headers.set("Content-Type", "application/json");
  http_options.default_headers.set("Accept", "application/json");
  if (options.api_key && !options.api_key->empty()) {
    http_options.default_headers.set("Authorization", "Bearer " + options.api_key->reveal());
  }
  http_ = std::make_shared<http::HttpClient>(std::move(http_options));
}

AsyncClientV2::~AsyncClientV2() {
  close();
}

boost::asio::awaitable<std::vector<std::vector<double>>> AsyncClientV2::embed(
    const morv_core::Json& body) {
  http::HttpRequest request;
  request.method = "POST";
  request.url = url_;
  request.body = http::RawBody{body.dump(), "application/json"};
  http::HttpResponse response = co_await http::send_checked(*http_, std::move(request), kErrors);
  // Newer models answer embeddings by type; older ones a bare list.
  try {
    co_return read_embeddings(response.body, {"embeddings", "float"}, {});
  } catch (const MalformedEmbeddingError&) {
  }
  co_return read_embeddings(response.body, {"embeddings"}, {});
}

void AsyncClientV2::close() noexcept {
  if (http_) {
    http_->close();
  }
}

}  // namespace platform::cohere
