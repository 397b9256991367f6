#include "platform/anthropic/client.hpp"

#include "morv_core/errors.hpp"
#include "platform/anthropic/errors.hpp"
#include "platform/anthropic/files.hpp"
#include "platform/anthropic/message_batches.hpp"
#include "platform/anthropic/messages.hpp"
#include "platform/provider/client_arguments.hpp"

namespace platform::anthropic {

namespace {

const provider::ProviderErrors kErrors{&status_error, &from_transport_error, &connection_error};

constexpr std::string_view kOwner = "AsyncAnthropic";

// The request options and default headers name the library, not the client.
void read_headers(const morv_core::Json& value, std::string_view name, http::Headers& headers) {
  provider::read_headers_argument(value, "Anthropic", name, "header", headers);
}

}  // namespace

ClientOptions ClientOptions::from_json(const morv_core::Json& kwargs) {
  const auto no_other = [](ClientOptions&, const std::string&, const morv_core::Json&) {
    return false;
  };
  return provider::read_client_arguments<ClientOptions>(kwargs, {kOwner, "Anthropic", "header"},
                                                        no_other);
}

RequestOptions RequestOptions::take_from(morv_core::Json& params) {
  RequestOptions options;
  if (!params.is_object()) {
    return options;
  }
  if (auto it = params.find("betas"); it != params.end()) {
    if (!it->is_null()) {
      if (!it->is_array()) {
        throw morv_core::TypeError("Anthropic argument 'betas' must be a list of strings");
      }
      for (const auto& beta : *it) {
        if (!beta.is_string()) {
          throw morv_core::TypeError("Anthropic argument 'betas' must be a list of strings");
        }
        options.betas.push_back(beta.get<std::string>());
      }
    }
    params.erase(it);
  }
  if (auto it = params.find("extra_headers"); it != params.end()) {
    read_headers(*it, "extra_headers", options.extra_headers);
    params.erase(it);
  }
  if (auto it = params.find("extra_query"); it != params.end()) {
    if (!it->is_null()) {
      if (!it->is_object()) {
        throw morv_core::TypeError("Anthropic argument 'extra_query' must be a mapping");
      }
      for (const auto& [name, value] : it->items()) {
        options.extra_query.emplace_back(
            name, value.is_string() ? value.get<std::string>() : value.dump());
      }
    }
    params.erase(it);
  }
  if (auto it = params.find("extra_body"); it != params.end()) {
    if (!it->is_null()) {
      if (!it->is_object()) {
        throw morv_core::TypeError("Anthropic argument 'extra_body' must be a mapping");
      }
      options.extra_body = *it;
    }
    params.erase(it);
  }
  if (auto it = params.find("timeout"); it != params.end()) {
    if (!it->is_null()) {
      options.timeout = provider::seconds_argument(*it, "Anthropic request");
    }
    params.erase(it);
  }
  return options;
}

struct Transport::Prepared {
  http::HttpRequest request;
};

Transport::Transport(ClientOptions options, morv_core::SecretString api_key, std::string base_url)
    : options_(std::move(options)),
      builder_(std::move(base_url), options_.timeout, options_.default_headers,
               [api_key = std::move(api_key)](http::Headers& headers) {
                 headers.set("x-api-key", api_key.reveal());
                 headers.set("anthropic-version", std::string(kApiVersion));
               }),
      http_(options_.http_client, options_.timeout) {}

Transport::Prepared Transport::prepare(std::string method, std::string_view path,
                                       http::QueryParams query, morv_core::Json body,
                                       RequestOptions options, bool streaming) const {
  http_.require_open();
  http::Headers betas;
  if (!options.betas.empty()) {
    std::string joined;
    for (const auto& beta : options.betas) {
      if (!joined.empty()) {
        joined += ',';
      }
      joined += beta;
    }
    betas.set("anthropic-beta", joined);
  }
  return Prepared{builder_.build(std::move(method), path, std::move(query), std::move(body),
                                 options, streaming, betas)};
}

Transport::Prepared Transport::prepare_text(std::string_view path, http::QueryParams query,
                                            std::string body, RequestOptions options,
                                            bool streaming) const {
  if (!options.extra_body.is_null() && !options.extra_body.empty()) {
    throw morv_core::ValueError(
        "Anthropic argument 'extra_body' cannot be merged into a body "
        "written as text");
  }
  Prepared prepared =
      prepare("POST", path, std::move(query), morv_core::Json(), std::move(options), streaming);
  prepared.request.body = http::RawBody{std::move(body), "application/json"};
  return prepared;
}

boost::asio::awaitable<morv_core::Json> Transport::send_json(Prepared prepared) {
  co_return co_await http_.send_json(std::move(prepared.request), kErrors);
}

boost::asio::awaitable<morv_core::Json> Transport::post(std::string_view path,
                                                        http::QueryParams query,
                                                        morv_core::Json body,
                                                        RequestOptions options) {
  co_return co_await send_json(
      prepare("POST", path, std::move(query), std::move(body), std::move(options), false));
}

boost::asio::awaitable<std::string> Transport::post_answer(std::string_view path,
                                                           http::QueryParams query,
                                                           morv_core::Json body,
                                                           RequestOptions options) {
  http::HttpResponse response = co_await http_.send(
      prepare("POST", path, std::move(query), std::move(body), std::move(options), false).request,
      kErrors);
  co_return std::move(response.body);
}

boost::asio::awaitable<std::string> Transport::post_answer_text(std::string_view path,
                                                                http::QueryParams query,
                                                                std::string body,
                                                                RequestOptions options) {
  http::HttpResponse response = co_await http_.send(
      prepare_text(path, std::move(query), std::move(body), std::move(options), false).request,
      kErrors);
  co_return std::move(response.body);
}

boost::asio::awaitable<morv_core::Json> Transport::get(std::string_view path,
                                                       RequestOptions options) {
  http::QueryParams no_query;
  co_return co_await send_json(
      prepare("GET", path, std::move(no_query), morv_core::Json(), std::move(options), false));
}

boost::asio::awaitable<morv_core::Json> Transport::send(std::string method, std::string_view path,
                                                        http::QueryParams query,
                                                        http::RequestBody body,
                                                        RequestOptions options) {
  auto* json = std::get_if<morv_core::Json>(&body);
  auto prepared = prepare(std::move(method), path, std::move(query),
                          json ? std::move(*json) : morv_core::Json(), std::move(options), false);
  if (!json) {
    prepared.request.body = std::move(body);
  }
  co_return co_await send_json(std::move(prepared));
}

boost::asio::awaitable<http::ByteStream> Transport::post_stream(std::string_view path,
                                                                http::QueryParams query,
                                                                morv_core::Json body,
                                                                RequestOptions options) {
  co_return co_await open_body(
      prepare("POST", path, std::move(query), std::move(body), std::move(options), true),
      "a streamed response");
}

boost::asio::awaitable<http::ByteStream> Transport::post_stream_text(std::string_view path,
                                                                     http::QueryParams query,
                                                                     std::string body,
                                                                     RequestOptions options) {
  co_return co_await open_body(
      prepare_text(path, std::move(query), std::move(body), std::move(options), true),
      "a streamed response");
}

boost::asio::awaitable<http::ByteStream> Transport::open_body(Prepared prepared,
                                                              std::string_view what) {
  co_return co_await http_.open(std::move(prepared.request), kErrors, what);
}

boost::asio::awaitable<http::ByteStream> Transport::open_get(std::string_view path,
                                                             http::QueryParams query,
                                                             RequestOptions options) {
  auto prepared =
      prepare("GET", path, std::move(query), morv_core::Json(), std::move(options), false);
  prepared.request.headers.set("Accept", "*/*");
  co_return co_await open_body(std::move(prepared), "a download");
}

void Transport::close() noexcept {
  http_.close();
}

AsyncAnthropic::AsyncAnthropic(ClientOptions options) {
  provider::require_no_retries(options.max_retries, kOwner);
  std::optional<morv_core::SecretString> key = options.api_key;
  if (!key || key->empty()) {
    if (auto from_env = provider::environment_value(kApiKeyVariable)) {
      key = morv_core::SecretString(std::move(*from_env));
    }
  }
  if (!key || key->empty()) {
    // A TypeError, as the client library raises it: the error tables would
    // read the library's base error as a missing model.
    throw morv_core::TypeError(
        "Could not resolve authentication method: the api_key client option must be set either "
        "by passing api_key to the client or by setting the ANTHROPIC_API_KEY environment "
        "variable");
  }
  std::string base_url = options.base_url ? *options.base_url
                                          : provider::environment_value("ANTHROPIC_BASE_URL")
                                                .value_or(std::string(kDefaultBaseUrl));
  transport_ =
      std::make_shared<Transport>(std::move(options), std::move(*key), std::move(base_url));
  beta_ = std::make_unique<Beta>(transport_);
  models_ = std::make_unique<Models>(transport_);
  beta_files_ = std::make_unique<BetaFiles>(transport_);
  beta_message_batches_ = std::make_unique<BetaMessageBatches>(transport_);
}

AsyncAnthropic::~AsyncAnthropic() {
  if (transport_) {
    transport_->close();
  }
}

const std::string& AsyncAnthropic::base_url() const noexcept {
  return transport_->base_url();
}

boost::asio::awaitable<void> AsyncAnthropic::close() {
  transport_->close();
  co_return;
}

bool AsyncAnthropic::is_closed() const noexcept {
  return transport_->is_closed();
}

}  // namespace platform::anthropic
