/*
 * Turns one text into one embedding vector through a feature-extraction endpoint. The options fix
 * the URL, headers, token and timeout when the client is made; a call then assembles a JSON body,
 * awaits the exchange and accepts the answer only if it holds a single vector. Keyword arguments
 * go through a reader that refuses unknown names, so a misspelled option fails before a client
 * exists.
 */
#include "platform/huggingface/inference_client.hpp"

#include "morv_core/errors.hpp"
#include "platform/embedding_reader.hpp"
#include "platform/http/request.hpp"
#include "platform/http/response.hpp"
#include "platform/http/transport_error.hpp"
#include "platform/provider/client_arguments.hpp"

namespace platform::huggingface {

namespace {

constexpr std::string_view kOwner = "AsyncInferenceClient";

// The client library keeps the transport's errors: a status outside 200-299
// is its "httpx.HTTPStatusError".
const provider::ProviderErrors kErrors{&http::status_error};

// A given base URL replaces the whole address, so the model name is then not used. Otherwise model
// "a/b" ends up under /models/a/b/pipeline/feature-extraction.
std::string url_of(const InferenceClientOptions& options) {
  return options.base_url ? *options.base_url
                          : std::string(kDefaultRouterUrl) + "/models/" + options.model +
                                "/pipeline/feature-extraction";
}

http::Headers headers_of(const morv_core::Json& headers) {
  http::Headers out;
  for (const auto& [name, value] : headers.items()) {
    // Header values that are not strings are left out without an error.
    if (value.is_string()) {
      out.set(name, value.get<std::string>());
    }
  }
  return out;
}

}  // namespace

InferenceClientOptions InferenceClientOptions::read(const morv_core::Json& kwargs) {
  InferenceClientOptions options;
  if (kwargs.is_null()) {
    return options;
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
    // Both names fill the same option; when both are given, the one iterated later wins.
    if (name == "base_url" || name == "endpoint_url") {
      options.base_url = provider::text_argument(value, kOwner, name);
    } else if (name == "timeout") {
      if (!value.is_null()) {
        options.timeout = provider::seconds_argument(value, kOwner);
      }
    } else if (name == "headers") {
      if (!value.is_null() && !value.is_object()) {
        throw morv_core::TypeError(std::string(kOwner) + " argument 'headers' must be a mapping");
      }
      // Null becomes an empty object, so the constructor can walk the headers without a null
      // check.
      options.headers = value.is_null() ? morv_core::Json::object() : value;
    } else {
      throw provider::unexpected_argument(kOwner, name);
    }
  }
  return options;
}

InferenceClient::InferenceClient(InferenceClientOptions options)
    : requests_(url_of(options), options.timeout, headers_of(options.headers),
                provider::bearer_authentication(options.token)),
      http_(nullptr, options.timeout) {}

InferenceClient::~InferenceClient() {
  close();
}

boost::asio::awaitable<std::vector<double>> InferenceClient::feature_extraction(
    std::string_view text, const morv_core::Json& parameters) {
  morv_core::Json body = {{"inputs", text}};
  if (parameters.is_object() && !parameters.empty()) {
    body["parameters"] = parameters;
  }
  // The URL names the operation whole: no path after it.
  http::HttpRequest request = requests_.build("POST", "", {}, std::move(body), {}, false);
  http::HttpResponse response = co_await http_.send(std::move(request), kErrors);
  NumberArray array = read_number_array(response.body);
  // Shapes [384] and [1, 384] both hold one vector, and the values are already flat; [7, 384] is
  // one vector per token and falls through to the error.
  if (array.shape.size() == 1 || (array.shape.size() == 2 && array.shape[0] == 1)) {
    co_return std::move(array.values);
  }
  throw MalformedEmbeddingError(
      "Malformed embedding answer: the model answers one vector per token, not one per text; "
      "use a sentence-embedding model or an endpoint that pools.");
}

// The destructor calls this too, so it runs a second time after an explicit close.
void InferenceClient::close() noexcept {
  http_.close();
}

}  // namespace platform::huggingface
