/*
 * Builds, authorizes and sends requests to Google's generative models in one of two modes, chosen
 * at construction: an API key, or Vertex AI with bearer tokens. The constructor settles the base
 * URL and the credential, and `token_source_` being set marks Vertex mode from then on. Model
 * calls get their URL from `model_url` and then go through `send` or, for streams, `open_stream`;
 * both run `authorize` first. The resource services are created on first use and refer back to
 * this client, so it can be neither copied nor outlived by them.
 */
#include "platform/google_genai/client.hpp"

#include "morv_core/errors.hpp"
#include "platform/google_genai/batches.hpp"
#include "platform/google_genai/errors.hpp"
#include "platform/google_genai/file_search_stores.hpp"
#include "platform/google_genai/files.hpp"
#include "platform/google_genai/models.hpp"
#include "platform/google_genai/operations.hpp"
#include "platform/google_genai/stream.hpp"
#include "platform/http/request.hpp"
#include "platform/json_reader.hpp"
#include "platform/provider/client_arguments.hpp"

namespace platform::google_genai {

namespace {

// The client library keeps the transport's own errors and raises the status
// error for every answer outside 2xx.
const provider::ProviderErrors kErrors{&status_error};

constexpr std::string_view kMissingKey =
    "Missing key inputs argument! To use the Google AI API, provide (`api_key`) arguments. To "
    "use the Google Cloud API, provide (`vertexai`, `project` & `location`) arguments.";

// The model name becomes a path segment; it may not reach outside it.
std::string_view checked_model(std::string_view model) {
  // "models/gemini-2.5-flash" and "gemini-2.5-flash" give the same result, a view into the
  // caller's text that is valid only as long as that text. "models/" alone becomes empty and is
  // refused.
  constexpr std::string_view kPrefix = "models/";
  if (model.substr(0, kPrefix.size()) == kPrefix)
    model.remove_prefix(kPrefix.size());
  bool unsafe = model.empty() || model.find("..") != std::string_view::npos;
  for (char c : model) {
    // Where `char` is signed, bytes from 0x80 up are negative and would pass for control
    // characters in the comparison below; the cast prevents that.
    auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7f || c == '?' || c == '#' || c == '%' || c == '\\') {
      unsafe = true;
    }
  }
  if (unsafe)
    throw morv_core::ValueError("Invalid model name: '" + std::string(model) + "'.");
  return model;
}

// The location becomes part of the endpoint's host name, and the calls to it
// carry the bearer token: only what a Google location can be may reach it.
const std::string& checked_location(const std::string& location) {
  // The emptiness test must come first, since front() and back() are undefined on an empty string.
  bool valid = !location.empty() && location.size() <= 63 && location.front() != '-' &&
               location.back() != '-';
  for (const char c : location) {
    valid = valid && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-');
  }
  if (!valid)
    throw morv_core::ValueError("Invalid location: '" + location +
                                "'. A location has only lower-case letters, digits and hyphens.");
  return location;
}

std::string vertex_base_url(const std::string& location) {
  if (location == "global")
    return "https://aiplatform.googleapis.com";
  return "https://" + location + "-aiplatform.googleapis.com";
}

constexpr std::string_view kOwner = "Client";

// What `HttpRequest::post_json` sends, for a body already written.
http::HttpRequest post_json_text(std::string url, std::string body) {
  http::HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = http::RawBody{std::move(body), "application/json"};
  return request;
}

std::optional<std::string> text_option(const morv_core::Json& value, std::string_view name) {
  return provider::text_argument(value, kOwner, name);
}

std::chrono::milliseconds timeout_option(const morv_core::Json& http_options) {
  if (!http_options.is_null() && !http_options.is_object()) {
    throw morv_core::TypeError("Client argument 'http_options' must be a mapping");
  }
  const auto timeout = http_options.is_object() ? http_options.find("timeout") : http_options.end();
  // No timeout asked for: a day stands for none, the client needs a bound.
  if (!http_options.is_object() || timeout == http_options.end() || timeout->is_null()) {
    return std::chrono::hours(24);
  }
  // `!(x >= 0)` also refuses NaN, which `x < 0` would let through. The upper bound of 1e12 keeps
  // the later cast to a 64-bit integer in range.
  if (!timeout->is_number() || !(timeout->get<double>() >= 0) || timeout->get<double>() > 1e12) {
    throw morv_core::TypeError("Client argument 'http_options.timeout' must be milliseconds");
  }
  const double milliseconds = timeout->get<double>();
  return milliseconds > 0 ? std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds))
                          : std::chrono::hours(24);
}

}  // namespace

ClientOptions ClientOptions::from_json(const morv_core::Json& kwargs) {
  ClientOptions options;
  if (kwargs.is_null()) {
    return options;
  }
  if (!kwargs.is_object()) {
    throw morv_core::TypeError("Client keyword arguments must be a mapping");
  }
  for (const auto& [name, value] : kwargs.items()) {
    if (name == "api_key") {
      if (auto key = text_option(value, name)) {
        options.api_key = morv_core::SecretString(std::move(*key));
      }
    } else if (name == "vertexai") {
      if (!value.is_null() && !value.is_boolean()) {
        throw morv_core::TypeError("Client argument 'vertexai' must be a bool or None");
      }
      // Null counts as false, the same as leaving the argument out.
      options.vertexai = value.is_boolean() && value.get<bool>();
    } else if (name == "credentials") {
      if (value.is_object()) {
        options.credentials = ServiceAccountCredentials::from_json(value);
      } else if (!value.is_null()) {
        throw morv_core::TypeError(
            "Client argument 'credentials' must be a service account's key or None");
      }
    } else if (name == "project") {
      options.project = text_option(value, name);
    } else if (name == "location") {
      options.location = text_option(value, name);
    } else if (name == "base_url") {
      options.base_url = text_option(value, name);
    } else if (name == "http_options") {
      // Once this argument is present the 30-second default no longer applies: null, or a mapping
      // without "timeout", gives 24 hours.
      options.timeout = timeout_option(value);
    } else {
      throw provider::unexpected_argument(kOwner, name);
    }
  }
  return options;
}

// Members are initialized in the order the class declares them, not the order written here.
// `options_` has to stay declared before `http_`, whose initializer reads the client and timeout
// out of it.
Client::Client(ClientOptions options)
    : options_(std::move(options)), http_(options_.http_client, options_.timeout) {
  if (options_.vertexai) {
    if (!options_.credentials) {
      throw morv_core::ValueError("Vertex AI needs service-account credentials (`credentials`).");
    }
    // The key file's project fills in only for an option that was not given; an option given as an
    // empty string stays empty and is refused below.
    project_ = options_.project.value_or(options_.credentials->project_id.value_or(""));
    if (project_.empty()) {
      throw morv_core::ValueError(
          "Vertex AI needs a project: give `project` or a key file with \"project_id\".");
    }
    // Checked even when `base_url` replaces the host, because `model_url` also writes the location
    // into the path.
    location_ = checked_location(options_.location.value_or(std::string(kDefaultLocation)));
    base_url_ =
        provider::without_trailing_slashes(options_.base_url.value_or(vertex_base_url(location_)));
    // A source given by the caller is used as it is, though credentials are still required above.
    // Otherwise the client makes its own, on the same HTTP client, clock and timeout.
    token_source_ = options_.token_source;
    if (!token_source_) {
      TokenSourceOptions token_options;
      token_options.clock = options_.clock;
      token_options.timeout = options_.timeout;
      token_source_ = std::make_shared<ServiceAccountTokenSource>(
          *options_.credentials, http_.client(), std::move(token_options));
    }
  } else {
    api_key_ = options_.api_key;
    // An empty key counts as no key, so the environment is asked in both cases. `token_source_`
    // stays null in this mode, even if the options carried one.
    if (!api_key_ || api_key_->empty())
      api_key_ = api_key_from_environment(options_.environment);
    if (!api_key_)
      throw morv_core::ValueError(std::string(kMissingKey));
    base_url_ = provider::without_trailing_slashes(
        options_.base_url.value_or(std::string(kDefaultGenAiBaseUrl)));
  }
  // Created last, when the URL and credentials that its calls rely on are settled.
  models_ = std::make_unique<Models>(*this);
}

Client::~Client() {
  close();
}

void Client::close() noexcept {
  http_.close();
}

std::string Client::model_url(std::string_view model, std::string_view method) const {
  const std::string_view name = checked_model(model);
  // Appended in place: one allocation for the whole URL.
  std::string url;
  // The 64 spare bytes cover the fixed text: in Vertex mode 18 + 11 + 26 characters of path plus
  // the colon make 56, and the "?alt=sse" the stream calls append takes the other 8. Longer fixed
  // parts need a larger reserve to keep the single allocation.
  url.reserve(base_url_.size() + project_.size() + location_.size() + name.size() + method.size() +
              64);
  url.append(base_url_);
  if (is_vertex()) {
    url.append("/v1beta1/projects/")
        .append(project_)
        .append("/locations/")
        .append(location_)
        .append("/publishers/google/models/");
  } else {
    url.append("/v1beta/models/");
  }
  url.append(name);
  // Without a method the URL names the model itself, with no trailing colon.
  if (!method.empty())
    url.append(":").append(method);
  return url;
}

void Client::require_developer_api(std::string_view service) const {
  if (is_vertex()) {
    throw morv_core::ValueError("The " + std::string(service) +
                                " service is only supported in the Gemini Developer API.");
  }
}

// The mode is checked on each call, before the service is created, so a Vertex client never holds
// one. The returned reference stays valid for the client's lifetime, as the object is made once
// and kept.
Files& Client::files() {
  require_developer_api("files");
  if (!files_)
    files_ = std::make_unique<Files>(*this);
  return *files_;
}

Batches& Client::batches() {
  require_developer_api("batches");
  if (!batches_)
    batches_ = std::make_unique<Batches>(*this);
  return *batches_;
}

FileSearchStores& Client::file_search_stores() {
  require_developer_api("file search stores");
  if (!file_search_stores_)
    file_search_stores_ = std::make_unique<FileSearchStores>(*this);
  return *file_search_stores_;
}

Operations& Client::operations() {
  require_developer_api("operations");
  if (!operations_)
    operations_ = std::make_unique<Operations>(*this);
  return *operations_;
}

// Changes the caller's request in place across a suspension, so the request must live in the
// awaiting coroutine's frame, as the by-value parameters of `send` and `open_stream` do.
boost::asio::awaitable<void> Client::authorize(http::HttpRequest& request) {
  // Comes first so that a closed client fails before a token is asked for.
  http_.require_open();
  // A timeout already set on the request takes precedence over the client's.
  if (!request.timeout)
    request.timeout = options_.timeout;
  if (token_source_) {
    morv_core::SecretString token = co_await token_source_->token();
    request.headers.set("Authorization", "Bearer " + token.reveal());
  } else {
    // Dereferencing is valid here: without a token source the client is in API-key mode, whose
    // constructor branch throws unless a key was found.
    request.headers.set("x-goog-api-key", api_key_->reveal());
  }
}

boost::asio::awaitable<http::HttpResponse> Client::send(http::HttpRequest request) {
  co_await authorize(request);
  co_return co_await http_.send(std::move(request), kErrors);
}

// Any standard exception from the parser becomes the one API error, so callers need not know the
// parser's own types.
morv_core::Json read_response(std::string_view body) {
  try {
    return platform::read_json(body);
  } catch (const std::exception&) {
    throw malformed_response_error("The response body is not JSON.");
  }
}

// An awaitable starts running only when awaited, so the text behind `model` and `method` must
// still exist then, and an invalid model name throws at the co_await rather than at the call.
boost::asio::awaitable<morv_core::Json> Client::call_model(std::string_view model,
                                                           std::string_view method,
                                                           morv_core::Json body) {
  std::string url = model_url(model, method);
  // An empty method means a GET of the model path, and `body` is then ignored.
  http::HttpRequest request = method.empty()
                                  ? http::HttpRequest::get(std::move(url))
                                  : http::HttpRequest::post_json(std::move(url), std::move(body));
  http::HttpResponse response = co_await send(std::move(request));
  co_return read_response(response.body);
}

// The requests below are made in statements of their own: a request is then
// no temporary held in the coroutine's frame across the exchange.

boost::asio::awaitable<std::string> Client::call_model_answer(std::string_view model,
                                                              std::string_view method,
                                                              morv_core::Json body) {
  auto exchange = send(http::HttpRequest::post_json(model_url(model, method), std::move(body)));
  http::HttpResponse response = co_await std::move(exchange);
  co_return std::move(response.body);
}

boost::asio::awaitable<GenerateContentStream> Client::stream_model(std::string_view model,
                                                                   std::string_view method,
                                                                   morv_core::Json body) {
  // The query can be appended directly because `checked_model` refuses '?' and '#' in the name.
  auto opening = open_stream(
      http::HttpRequest::post_json(model_url(model, method) + "?alt=sse", std::move(body)));
  co_return co_await std::move(opening);
}

boost::asio::awaitable<std::string> Client::call_model_answer_text(std::string_view model,
                                                                   std::string_view method,
                                                                   std::string body) {
  // The text goes out byte for byte, without being parsed or checked as JSON here.
  auto exchange = send(post_json_text(model_url(model, method), std::move(body)));
  http::HttpResponse response = co_await std::move(exchange);
  co_return std::move(response.body);
}

boost::asio::awaitable<GenerateContentStream> Client::stream_model_text(std::string_view model,
                                                                        std::string_view method,
                                                                        std::string body) {
  auto opening =
      open_stream(post_json_text(model_url(model, method) + "?alt=sse", std::move(body)));
  co_return co_await std::move(opening);
}

// The streaming counterpart of `send`: the same authorization and error mapping, but the exchange
// is opened and handed to the stream object instead of being read to its end here.
boost::asio::awaitable<GenerateContentStream> Client::open_stream(http::HttpRequest request) {
  co_await authorize(request);
  co_return GenerateContentStream(
      co_await http_.open(std::move(request), kErrors, "a streamed response"));
}

}  // namespace platform::google_genai
