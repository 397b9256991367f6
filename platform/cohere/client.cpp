/*
 * Turns keyword options into a configured HTTP client, posts embed bodies and hands the answers to
 * the shared vector reader. Options are checked as they are read; the constructor then settles the
 * key, address, headers and timeout used by later calls. An embed call builds its request, awaits
 * the transport with this client's error mapper, and parses the body once that returns.
 */
#include "platform/cohere/client.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "platform/embedding_list_reader.hpp"
#include "platform/http/provider_errors.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/provider/client_arguments.hpp"
#include "platform/provider/provider_exchange.hpp"

namespace platform::cohere {

namespace {

constexpr std::string_view kOwner = "AsyncClientV2";

// A status not listed here takes the generic name below: 429 gives TooManyRequestsError, 418 gives
// ApiError.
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
  // The raw text stands in when there is no parsed body, so such a 503 answer of busy reads
  // "status_code: 503, body: busy".
  info.message = "status_code: " + std::to_string(response.status) +
                 ", body: " + (info.body ? morv_core::py_repr(*info.body) : response.body);
  return RawProviderError(std::move(info));
}

const provider::ProviderErrors kErrors{&status_error};

}  // namespace

ClientV2Options ClientV2Options::read(const morv_core::Json& kwargs) {
  ClientV2Options options = provider::read_client_arguments<ClientV2Options>(
      kwargs, {kOwner, kOwner, "header"},
      [](ClientV2Options&, const std::string&, const morv_core::Json&) { return false; });
  // The constructor does not look at max_retries, so a given value is checked here.
  if (options.max_retries) {
    provider::require_no_retries(*options.max_retries, kOwner);
  }
  return options;
}

namespace {

// A given key wins, even an empty one: only an absent optional leads to the environment. With
// neither, the result stays empty.
std::optional<morv_core::SecretString> key_or_variable(std::optional<morv_core::SecretString> key) {
  if (!key) {
    if (auto from_env = provider::environment_value("COHERE_API_KEY")) {
      key = morv_core::SecretString(std::move(*from_env));
    }
  }
  return key;
}

}  // namespace

// Only the key is moved out of the options, so the timeout is still there for http_, which is
// initialised second.
AsyncClientV2::AsyncClientV2(ClientV2Options options)
    : requests_(options.base_url.value_or(std::string(kDefaultBaseUrl)), options.timeout,
                options.default_headers,
                provider::bearer_authentication(key_or_variable(std::move(options.api_key)))),
      http_(nullptr, options.timeout) {}

AsyncClientV2::~AsyncClientV2() {
  close();
}

// The body is held by reference and an Asio awaitable starts lazily, so the caller must keep it
// alive until the call is awaited.
boost::asio::awaitable<std::vector<std::vector<double>>> AsyncClientV2::embed(
    const morv_core::Json& body) {
  http::HttpRequest request = requests_.build("POST", "v2/embed", {}, body, {}, false);
  http::HttpResponse response = co_await http_.send(std::move(request), kErrors);
  // Newer models answer embeddings by type; older ones a bare list.
  co_return read_embeddings_by_type(response.body, "embeddings", "float");
}

void AsyncClientV2::close() noexcept {
  http_.close();
}

}  // namespace platform::cohere
