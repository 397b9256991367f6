/*
 * Turns a client's options into one shared Transport and sends its services' requests through it.
 * The AsyncOpenAI constructor settles the key, base URL, organization and project, builds the
 * Transport and hands it to the service objects. A request is first built whole by prepare or
 * prepare_text, then given to the HTTP exchange, which yields parsed JSON, raw text or a body that
 * is still arriving. Closing the client closes the Transport, and prepare checks for that before
 * it builds anything.
 */
#include "platform/openai/client.hpp"

#include "morv_core/errors.hpp"
#include "platform/openai/batches.hpp"
#include "platform/openai/chat_completions.hpp"
#include "platform/openai/errors.hpp"
#include "platform/openai/files.hpp"
#include "platform/openai/responses.hpp"
#include "platform/openai/vector_stores.hpp"
#include "platform/provider/client_arguments.hpp"

namespace platform::openai {

namespace {

// Passed with each exchange below, so that failures come out as this client's errors whichever
// service made the call.
const provider::ProviderErrors kErrors{&status_error, &from_transport_error, &connection_error};

RawProviderError missing_key_error() {
  RawProviderErrorInfo info;
  info.class_path = std::string(class_path::kOpenAIError);
  info.message =
      "The api_key client option must be set either by passing api_key to the client or by "
      "setting the OPENAI_API_KEY environment variable";
  return RawProviderError(std::move(info));
}

constexpr std::string_view kOwner = "AsyncOpenAI";

}  // namespace

ClientOptions ClientOptions::from_json(const morv_core::Json& kwargs) {
  // True tells the shared reader that the name was taken here, false leaves the name to it:
  // "project" is stored and gives true, while "timeout" falls through to false.
  const auto read_own = [](ClientOptions& options, const std::string& name,
                           const morv_core::Json& value) {
    if (name == "organization") {
      options.organization = provider::text_argument(value, kOwner, name);
    } else if (name == "project") {
      options.project = provider::text_argument(value, kOwner, name);
    } else {
      return false;
    }
    return true;
  };
  return provider::read_client_arguments<ClientOptions>(kwargs, {kOwner, kOwner, "default header"},
                                                        read_own);
}

// A finished request on its way from prepare to a sending method, which moves the request out, so
// each Prepared is good for one send.
struct Transport::Prepared {
  http::HttpRequest request;
};

namespace {

// What OpenAI's requests carry besides the call's own headers: the key, and
// the organization and project when the client names them.
provider::AuthenticationHeaders openai_authentication(morv_core::SecretString api_key,
                                                      const ClientOptions& options) {
  // The lambda owns its key, organization and project, so it does not depend on the lifetime of
  // the options it was made from.
  return [api_key = std::move(api_key), organization = options.organization,
          project = options.project](http::Headers& headers) {
    if (!api_key.empty()) {
      headers.set("Authorization", "Bearer " + api_key.reveal());
    }
    // This tests for presence, not content: an organization or project that is set but empty still
    // sets its header, unlike the key above.
    if (organization) {
      headers.set("OpenAI-Organization", *organization);
    }
    if (project) {
      headers.set("OpenAI-Project", *project);
    }
  };
}

}  // namespace

// Members are initialized in the order the class declares them, so options_ and base_url_ must
// stay declared before builder_ and http_, which read them. The initializers use options_, with
// its underscore, because the parameter has already been moved from.
Transport::Transport(ClientOptions options, morv_core::SecretString api_key, std::string base_url)
    : options_(std::move(options)),
      base_url_(std::move(base_url)),
      builder_(base_url_, options_.timeout, options_.default_headers,
               openai_authentication(std::move(api_key), options_)),
      http_(options_.http_client, options_.timeout) {}

Transport::Prepared Transport::prepare(std::string method, std::string_view path,
                                       morv_core::Json body, const RequestOptions& options,
                                       bool streaming) const {
  // Checked before the build, so a closed client fails here and no request is made.
  http_.require_open();
  return Prepared{builder_.build(std::move(method), path, {}, std::move(body), options, streaming)};
}

Transport::Prepared Transport::prepare_text(std::string_view path, std::string body,
                                            const RequestOptions& options, bool streaming) const {
  // Text cannot be merged with extra members, so they are refused rather than dropped. A null or
  // empty extra_body adds nothing and passes.
  if (options.extra_body.is_object() && !options.extra_body.empty()) {
    throw morv_core::ValueError("An extra body needs a request built as a JSON tree.");
  }
  // The null JSON only stands in while the builder does the URL, headers and options; the caller's
  // text then replaces the body unchanged.
  Prepared prepared = prepare("POST", path, morv_core::Json(), options, streaming);
  prepared.request.body = http::RawBody{std::move(body), "application/json"};
  return prepared;
}

// These hand over the exchange's own awaitable rather than awaiting it in a
// frame of their own: the request is whole before they return, and a closed
// client raises from the call itself.
boost::asio::awaitable<morv_core::Json> Transport::send_json(Prepared prepared) {
  return http_.send_json(std::move(prepared.request), kErrors);
}

// Not a coroutine: path and options are read before it returns, so they need to live only for the
// call itself. The same holds for get.
boost::asio::awaitable<morv_core::Json> Transport::post(std::string_view path, morv_core::Json body,
                                                        const RequestOptions& options) {
  return send_json(prepare("POST", path, std::move(body), options, false));
}

// As a coroutine it starts only when awaited, so path and options must still be alive then, and a
// closed client raises from the await instead of the call.
boost::asio::awaitable<std::string> Transport::post_answer(std::string_view path,
                                                           morv_core::Json body,
                                                           const RequestOptions& options) {
  auto exchange =
      http_.send(prepare("POST", path, std::move(body), options, false).request, kErrors);
  http::HttpResponse response = co_await std::move(exchange);
  co_return std::move(response.body);
}

boost::asio::awaitable<std::string> Transport::post_answer_text(std::string_view path,
                                                                std::string body,
                                                                const RequestOptions& options) {
  // Prepared in a statement of its own: the request is no temporary held in
  // this frame across the wait.
  auto exchange = http_.send(prepare_text(path, std::move(body), options, false).request, kErrors);
  http::HttpResponse response = co_await std::move(exchange);
  co_return std::move(response.body);
}

// The ValueError for an extra body also surfaces at the await, since prepare_text runs inside this
// coroutine.
boost::asio::awaitable<http::ByteStream> Transport::open_stream_text(
    std::string_view path, std::string body, const RequestOptions& options) {
  co_return co_await open_body(prepare_text(path, std::move(body), options, true),
                               "a streamed response");
}

boost::asio::awaitable<http::HttpResponse> Transport::post_raw(std::string_view path,
                                                               http::RawBody body,
                                                               const RequestOptions& options) {
  Prepared prepared = prepare("POST", path, morv_core::Json(), options, false);
  // Assigned after the build, so the encoded bytes and their content type go out as the caller
  // made them.
  prepared.request.body = std::move(body);
  co_return co_await http_.send(std::move(prepared.request), kErrors);
}

boost::asio::awaitable<morv_core::Json> Transport::get(std::string_view path,
                                                       const RequestOptions& options) {
  return send_json(prepare("GET", path, morv_core::Json(), options, false));
}

boost::asio::awaitable<EventStream> Transport::post_stream(std::string_view path,
                                                           morv_core::Json body,
                                                           const RequestOptions& options) {
  co_return EventStream(co_await open_stream(path, std::move(body), options));
}

boost::asio::awaitable<http::ByteStream> Transport::open_stream(std::string_view path,
                                                                morv_core::Json body,
                                                                const RequestOptions& options) {
  co_return co_await open_body(prepare("POST", path, std::move(body), options, true),
                               "a streamed response");
}

// The request is held by value in this frame while the exchange runs. The view in what is not
// copied, so it must outlive the wait; the callers here pass string literals.
boost::asio::awaitable<http::ByteStream> Transport::open_body(Prepared prepared,
                                                              std::string_view what) {
  co_return co_await http_.open(std::move(prepared.request), kErrors, what);
}

boost::asio::awaitable<morv_core::Json> Transport::send(std::string method, std::string_view path,
                                                        http::RequestBody body,
                                                        const RequestOptions& options) {
  // A JSON body goes through the builder, where extra members can be merged. Other kinds, such as
  // a multipart upload or no body, are put in place after the build.
  if (auto* json = std::get_if<morv_core::Json>(&body)) {
    co_return co_await send_json(
        prepare(std::move(method), path, std::move(*json), options, false));
  }
  Prepared prepared = prepare(std::move(method), path, morv_core::Json(), options, false);
  prepared.request.body = std::move(body);
  co_return co_await send_json(std::move(prepared));
}

boost::asio::awaitable<http::ByteStream> Transport::open_get(std::string_view path,
                                                             const RequestOptions& options) {
  auto prepared = prepare("GET", path, morv_core::Json(), options, false);
  // Set on the built request, after the builder has done its own headers.
  prepared.request.headers.set("Accept", "application/binary");
  co_return co_await open_body(std::move(prepared), "a download");
}

void Transport::close() noexcept {
  http_.close();
}

AsyncOpenAI::AsyncOpenAI(ClientOptions options) {
  // Runs first, so a nonzero max_retries is reported even when the key is missing too.
  provider::require_no_retries(options.max_retries, kOwner);
  // An explicitly empty key is a choice (a local server that needs none): it
  // is neither replaced from the environment nor sent.
  std::optional<morv_core::SecretString> key = options.api_key;
  if (!key) {
    if (auto from_env = provider::environment_value("OPENAI_API_KEY")) {
      key = morv_core::SecretString(std::move(*from_env));
    }
  }
  if (!key) {
    throw missing_key_error();
  }
  // A base URL given in the options wins, then the environment, then the default. The environment
  // is not read when the option is set.
  std::string base_url =
      options.base_url
          ? *options.base_url
          : provider::environment_value("OPENAI_BASE_URL").value_or(std::string(kDefaultBaseUrl));
  if (!options.organization) {
    options.organization = provider::environment_value("OPENAI_ORG_ID");
  }
  if (!options.project) {
    options.project = provider::environment_value("OPENAI_PROJECT_ID");
  }
  // Options are moved away here, so every fallback above has to be filled in before this point.
  transport_ =
      std::make_shared<Transport>(std::move(options), std::move(*key), std::move(base_url));
  // The services are built last because each one is given the transport.
  responses_ = std::make_unique<Responses>(transport_);
  chat_ = std::make_unique<Chat>(transport_);
  files_ = std::make_unique<Files>(transport_);
  batches_ = std::make_unique<Batches>(transport_);
  vector_stores_ = std::make_unique<VectorStores>(transport_);
}

// Closes explicitly because a service may share ownership of the transport and keep it alive. A
// moved-from client has no transport and skips this. After an awaited close() the transport is
// closed a second time here, so closing must stay repeatable.
AsyncOpenAI::~AsyncOpenAI() {
  if (transport_) {
    transport_->close();
  }
}
AsyncOpenAI::AsyncOpenAI(AsyncOpenAI&&) noexcept = default;
AsyncOpenAI& AsyncOpenAI::operator=(AsyncOpenAI&& other) noexcept {
  // Without this test, assigning a client to itself would close its own transport.
  if (this != &other) {
    // The transport being replaced is closed first, as the destructor would do; dropping the
    // pointer alone would leave it open for other owners.
    if (transport_) {
      transport_->close();
    }
    transport_ = std::move(other.transport_);
    responses_ = std::move(other.responses_);
    chat_ = std::move(other.chat_);
    files_ = std::move(other.files_);
    batches_ = std::move(other.batches_);
    vector_stores_ = std::move(other.vector_stores_);
  }
  return *this;
}

// This and the accessors below dereference their pointer unchecked, so they must not be called on
// a moved-from client.
Responses& AsyncOpenAI::responses() {
  return *responses_;
}
Chat& AsyncOpenAI::chat() {
  return *chat_;
}
Files& AsyncOpenAI::files() {
  return *files_;
}
Batches& AsyncOpenAI::batches() {
  return *batches_;
}
VectorStores& AsyncOpenAI::vector_stores() {
  return *vector_stores_;
}
const std::string& AsyncOpenAI::base_url() const noexcept {
  return transport_->base_url();
}

// A coroutine, so nothing is closed until the result is awaited. It does not wait for anything
// itself.
boost::asio::awaitable<void> AsyncOpenAI::close() {
  if (transport_) {
    transport_->close();
  }
  co_return;
}

bool AsyncOpenAI::is_closed() const noexcept {
  // A moved-from client counts as closed, so this stays callable where the accessors are not.
  return !transport_ || transport_->is_closed();
}

}  // namespace platform::openai
