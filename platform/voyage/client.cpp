/*
 * Sends inputs to three embedding endpoints and parses the answers into vectors. The public calls
 * each pass a path and an input key to post, which merges the options into the body, sends it and
 * returns the raw answer text for a reader to parse. Failures go through the two translators in
 * kErrors, one for statuses and one for transport errors.
 */
#include "platform/voyage/client.hpp"

#include <utility>

#include "morv_core/errors.hpp"
#include "platform/embedding_list_reader.hpp"
#include "platform/embedding_reader.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/provider_errors.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/provider/client_arguments.hpp"
#include "platform/provider/provider_exchange.hpp"

namespace platform::voyage {

namespace {

constexpr std::string_view kOwner = "AsyncClient";

// A status not listed here gets one of the two fallback names that status_error passes along with
// this table.
constexpr http::StatusClass kStatusClasses[] = {
    {400, "voyageai.error.InvalidRequestError"},
    {401, "voyageai.error.AuthenticationError"},
    {403, "voyageai.error.AuthenticationError"},
    {422, "voyageai.error.MalformedRequestError"},
    {429, "voyageai.error.RateLimitError"},
    {500, "voyageai.error.ServerError"},
    {502, "voyageai.error.ServiceUnavailableError"},
    {503, "voyageai.error.ServiceUnavailableError"},
    {504, "voyageai.error.ServiceUnavailableError"},
};

// Voyage's errors carry the body's "detail" as their message.
RawProviderError status_error(const http::HttpResponse& response) {
  RawProviderErrorInfo info = http::status_error_info(
      response, http::name_for_status(response.status, kStatusClasses, "voyageai.error.ServerError",
                                      "voyageai.error.APIError"));
  // Only a string "detail" replaces the message: {"detail": "bad model"} yields "bad model", while
  // a list there, or a body that is not an object, leaves the message as status_error_info set it.
  if (info.body && info.body->is_object()) {
    if (const auto detail = info.body->find("detail");
        detail != info.body->end() && detail->is_string()) {
      info.message = detail->get<std::string>();
    }
  }
  return RawProviderError(std::move(info));
}

RawProviderError transport_error(const RawProviderError& failure) {
  return http::translated_transport_error(failure, "voyageai.error.Timeout",
                                          "voyageai.error.APIConnectionError");
}

const provider::ProviderErrors kErrors{&status_error, &transport_error};

}  // namespace

ClientOptions ClientOptions::read(const morv_core::Json& kwargs) {
  // The callback returns false for whatever it is handed, so this client adds no option names of
  // its own.
  ClientOptions options = provider::read_client_arguments<ClientOptions>(
      kwargs, {kOwner, kOwner, "header"},
      [](ClientOptions&, const std::string&, const morv_core::Json&) { return false; });
  if (options.max_retries) {
    provider::require_no_retries(*options.max_retries, kOwner);
  }
  return options;
}

// The default URL is used only when base_url is unset; an empty string counts as set.
AsyncClient::AsyncClient(ClientOptions options)
    : requests_(options.base_url.value_or(std::string(kDefaultBaseUrl)), options.timeout,
                options.default_headers, provider::bearer_authentication(options.api_key)),
      http_(nullptr, options.timeout) {}

AsyncClient::~AsyncClient() {
  close();
}

// The parameters are views and references, so the public calls await this at once, while their own
// arguments are still alive.
boost::asio::awaitable<std::string> AsyncClient::post(std::string_view path,
                                                      std::string_view input_key,
                                                      const morv_core::Json& inputs,
                                                      const morv_core::Json& options) {
  morv_core::Json body = morv_core::Json::object();
  body[std::string(input_key)] = inputs;
  // Options land at the top level beside the inputs: {"model": "m"} with the key "input" gives
  // {"input": ..., "model": "m"}. Null or another non-object adds nothing.
  if (options.is_object()) {
    for (const auto& [name, value] : options.items()) {
      body[name] = value;
    }
  }
  http::HttpRequest request =
      requests_.build("POST", path, {}, std::move(body), {}, /*streaming=*/false);
  http::HttpResponse response = co_await http_.send(std::move(request), kErrors);
  co_return std::move(response.body);
}

boost::asio::awaitable<Vectors> AsyncClient::embed(const morv_core::Json& inputs,
                                                   const morv_core::Json& options) {
  const std::string body = co_await post("embeddings", "input", inputs, options);
  co_return read_embeddings(body, {"data"}, {"embedding"});
}

boost::asio::awaitable<Vectors> AsyncClient::multimodal_embed(const morv_core::Json& inputs,
                                                              const morv_core::Json& options) {
  const std::string body = co_await post("multimodalembeddings", "inputs", inputs, options);
  co_return read_embeddings(body, {"data"}, {"embedding"});
}

// The answer nests "data" twice, documents outside and chunks inside: two documents of one and
// three chunks give two entries, holding one and three vectors.
boost::asio::awaitable<std::vector<Vectors>> AsyncClient::contextualized_embed(
    const morv_core::Json& inputs, const morv_core::Json& options) {
  const std::string body = co_await post("contextualizedembeddings", "inputs", inputs, options);
  co_return read_grouped_embeddings(body, "data", "data", "embedding");
}

void AsyncClient::close() noexcept {
  http_.close();
}

}  // namespace platform::voyage
