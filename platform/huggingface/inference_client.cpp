#include "platform/huggingface/inference_client.hpp"

#include <mutex>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "platform/embedding_reader.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/provider/client_arguments.hpp"

namespace platform::huggingface {

namespace {

constexpr std::string_view kOwner = "AsyncInferenceClient";

}  // namespace

void InferenceClientOptions::read_extra(const morv_core::Json& kwargs) {
  if (kwargs.is_null()) {
    return;
  }
  if (!kwargs.is_object()) {
    throw morv_core::TypeError("model_kwargs must be a mapping");
  }
  for (const auto& [name, value] : kwargs.items()) {
    if (name == "model" || name == "token") {
      throw morv_core::TypeError(std::string(kOwner) +
                                 ".__init__() got multiple values for keyword argument '" + name +
                                 "'");
    }
    if (name == "base_url" || name == "endpoint_url") {
      base_url = provider::text_argument(value, kOwner, name);
    } else if (name == "timeout") {
      if (!value.is_null()) {
        timeout = provider::seconds_argument(value, kOwner);
      }
    } else if (name == "headers") {
      if (!value.is_null() && !value.is_object()) {
        throw morv_core::TypeError(std::string(kOwner) + " argument 'headers' must be a mapping");
      }
      headers = value.is_null() ? morv_core::Json::object() : value;
    } else {
      throw provider::unexpected_argument(kOwner, name);
    }
  }
}

InferenceClient::InferenceClient(InferenceClientOptions options) : options_(std::move(options)) {
  url_ = options_.base_url ? *options_.base_url
                           : std::string(kDefaultRouterUrl) + "/models/" + options_.model +
                                 "/pipeline/feature-extraction";
}

InferenceClient::~InferenceClient() {
  close();
}

std::shared_ptr<http::HttpClient> InferenceClient::http() {
  std::lock_guard guard(mutex_);
  if (!http_ || http_->is_closed()) {
    http::ClientOptions http_options;
    http_options.timeout = options_.timeout;
    http_options.default_headers.set("Content-Type", "application/json");
    if (options_.token && !options_.token->empty()) {
      http_options.default_headers.set("Authorization", "Bearer " + options_.token->reveal());
    }
    for (const auto& [name, value] : options_.headers.items()) {
      if (value.is_string()) {
        http_options.default_headers.set(name, value.get<std::string>());
      }
    }
    http_ = std::make_shared<http::HttpClient>(std::move(http_options));
  }
  return http_;
}

boost::asio::awaitable<std::vector<double>> InferenceClient::feature_extraction(
    std::string_view text, const morv_core::Json& parameters) {
  std::string body = "{\"inputs\": ";
  morv_core::append_json_quote(body, text, false);
  if (parameters.is_object() && !parameters.empty()) {
    body += ", \"parameters\": " + parameters.dump();
  }
  body += '}';
  http::HttpRequest request;
  request.method = "POST";
  request.url = url_;
  request.body = http::RawBody{std::move(body), "application/json"};
  // The pool of this request, kept even if another call closes the client.
  std::shared_ptr<http::HttpClient> client = http();
  http::HttpResponse response = co_await client->send(std::move(request));
  response.raise_for_status();
  NumberArray array = read_number_array(response.body);
  if (array.shape.size() == 1 || (array.shape.size() == 2 && array.shape[0] == 1)) {
    co_return std::move(array.values);
  }
  throw MalformedEmbeddingError(
      "Malformed embedding answer: the model answers one vector per token, not one per text; "
      "use a sentence-embedding model or an endpoint that pools.");
}

void InferenceClient::close() noexcept {
  std::lock_guard guard(mutex_);
  if (http_) {
    http_->close();
  }
}

}  // namespace platform::huggingface
