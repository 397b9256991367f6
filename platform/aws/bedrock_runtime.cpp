/*
 * Turns Bedrock runtime operations into signed POST requests and their answers into JSON, raw text
 * or a stream of events. Preparation is layered: JSON parameters are split into a model id and a
 * body, the id is checked, and the last layer builds the URL, signs and fills in the request;
 * callers with a ready body enter at that layer. The exchange then yields a whole response or an
 * open body, which the event stream decodes message by message. Error statuses and in-stream
 * failures end as provider errors of the same shape. The client's resolved fields are fixed at
 * construction, so preparing a request changes no state.
 */
#include "platform/aws/bedrock_runtime.hpp"

#include <cmath>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/aws/sigv4.hpp"
#include "platform/http/request.hpp"
#include "platform/http/transport_error.hpp"
#include "platform/http/url.hpp"
#include "platform/json_reader.hpp"
#include "platform/padded_json.hpp"
#include "platform/provider/client_arguments.hpp"
#include "platform/provider/provider_exchange.hpp"
#include "platform/raw_provider_error.hpp"

namespace platform::aws {

namespace {

constexpr std::string_view kModelIdInvalid =
    "Invalid type or length for parameter modelId: a non-empty string";
constexpr std::string_view kJsonType = "application/json";
constexpr std::string_view kEventStreamType = "application/vnd.amazon.eventstream";

RawProviderError parameter_error(std::string message) {
  RawProviderErrorInfo info;
  info.class_path = "botocore.exceptions.ParamValidationError";
  info.message = "Parameter validation failed:\n" + std::move(message);
  return RawProviderError(std::move(info));
}

// Accepts ASCII letters, digits and underscores only, whatever the locale, and refuses empty text.
// service_error relies on that to treat a missing error type like an unusable one.
bool identifier(std::string_view text) {
  if (text.empty())
    return false;
  for (const char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// The service names an error in the "x-amzn-ErrorType" header
// ("ThrottlingException:http://internal.amazon.com/coral/...") or in the
// body's "__type" ("com.amazon.coral#ThrottlingException") or "code".
std::string error_type(const http::HttpResponse& response,
                       const std::optional<morv_core::Json>& body) {
  std::string type;
  // The header wins whenever it is present, and the body is then not consulted. Cutting at the
  // first colon leaves "ThrottlingException" from the documented form; without a colon the whole
  // value stays.
  if (auto header = response.headers.get("x-amzn-errortype")) {
    type = header->substr(0, header->find(':'));
  } else if (body && body->is_object()) {
    for (const char* key : {"__type", "code", "Code"}) {
      const auto found = body->find(key);
      // A key holding something other than a string does not end the search, so a numeric "__type"
      // still lets "code" be used.
      if (found != body->end() && found->is_string()) {
        type = found->get<std::string>();
        break;
      }
    }
    if (const auto hash = type.rfind('#'); hash != std::string::npos)
      type.erase(0, hash + 1);
  }
  return type;
}

// Builds the error from whatever the response offers: the raw text is kept even when it does not
// parse as JSON, and the type and message are looked up separately, so either may be missing.
RawProviderError service_error(const http::HttpResponse& response, std::string_view operation) {
  RawProviderErrorInfo info;
  info.body_text = response.body;
  info.body = http::parse_json_or_none(response.body);
  info.status_code = response.status;
  for (const auto& [name, value] : response.headers.fields())
    info.headers[name] = value;
  std::string type = error_type(response, info.body);
  std::string message;
  if (info.body && info.body->is_object()) {
    for (const char* key : {"message", "Message"}) {
      const auto found = info.body->find(key);
      if (found != info.body->end() && found->is_string()) {
        message = found->get<std::string>();
        break;
      }
    }
  }
  // A type that is not a plain name would make a class path of anything.
  const bool known = identifier(type);
  // A 403 with an HTML body and no type header gives code "403", the class ClientError and the
  // text "An error occurred (403) when calling the Converse operation: Unknown".
  const std::string code = known ? type : std::to_string(response.status);
  info.class_path = known ? "botocore.errorfactory." + type : "botocore.exceptions.ClientError";
  info.code = code;
  info.message = "An error occurred (" + code + ") when calling the " + std::string(operation) +
                 " operation: " + (message.empty() ? "Unknown" : message);
  // Message here stays empty when the service sent none; the word "Unknown" goes into the readable
  // text alone.
  info.attributes["response"] = {
      {"Error", {{"Code", code}, {"Message", message}}},
      {"ResponseMetadata", {{"HTTPStatusCode", response.status}}},
  };
  return RawProviderError(std::move(info));
}

// The AWS client library keeps the transport's own errors and names the
// operation in a service error's message.
RawProviderError converse_error(const http::HttpResponse& response) {
  return service_error(response, "Converse");
}

RawProviderError invoke_model_error(const http::HttpResponse& response) {
  return service_error(response, "InvokeModel");
}

RawProviderError converse_stream_error(const http::HttpResponse& response) {
  return service_error(response, "ConverseStream");
}

// These live at namespace scope, so they outlast the coroutine frame of the call that passes them
// on.
const provider::ProviderErrors kConverseErrors{&converse_error};
const provider::ProviderErrors kConverseStreamErrors{&converse_stream_error};

// The HTTP status the service documents for each exception a ConverseStream
// body can carry, so that the error reads like the same failure sent as a
// response.
std::optional<int> stream_exception_status(std::string_view type) {
  static constexpr std::pair<std::string_view, int> kStatuses[] = {
      {"throttlingException", 429},         {"validationException", 400},
      {"modelStreamErrorException", 424},   {"internalServerException", 500},
      {"serviceUnavailableException", 503},
  };
  // The comparison is exact, including the lower-case first letter. A type outside the table gives
  // no status, and the error is then raised without one.
  for (const auto& [name, status] : kStatuses)
    if (name == type)
      return status;
  return std::nullopt;
}

// Handles two kinds of failure message. An exception names its type in a header and carries its
// text in the JSON payload; any other message carries both code and text in headers, with
// "Unknown" standing in for a missing code.
RawProviderError stream_error(const EventStreamMessage& message) {
  RawProviderErrorInfo info;
  info.class_path = "botocore.exceptions.EventStreamError";
  info.body_text = message.payload;
  info.body = http::parse_json_or_none(message.payload);
  std::string code;
  std::string text;
  if (auto type = message.exception_type()) {
    code = *type;
    if (info.body && info.body->is_object()) {
      const auto found = info.body->find("message");
      if (found != info.body->end() && found->is_string())
        text = found->get<std::string>();
    }
  } else {
    code = message.string_header(":error-code").value_or("Unknown");
    text = message.string_header(":error-message").value_or("");
  }
  info.code = code;
  info.status_code = stream_exception_status(code);
  info.message = "An error occurred (" + code + ") when calling the ConverseStream operation: " +
                 (text.empty() ? "Unknown" : text);
  // Starts as an object so that a failure without a known status still has ResponseMetadata, as
  // {}, for readers that look inside it.
  morv_core::Json metadata = morv_core::Json::object();
  if (info.status_code)
    metadata["HTTPStatusCode"] = *info.status_code;
  info.attributes["response"] = {{"Error", {{"Code", code}, {"Message", text}}},
                                 {"ResponseMetadata", metadata}};
  return RawProviderError(std::move(info));
}

// The refusals of a message that is no event, out of line: the checks every
// event passes stay small.
[[noreturn]] [[gnu::cold]] [[gnu::noinline]] void refuse_message(const EventStreamView& view) {
  // Messages of another type become service failures. What remains is a message marked "event", or
  // with no type at all, that lacks its event type, and that is reported as a protocol error. The
  // view is turned into a message first because stream_error takes one.
  if (view.message_type && *view.message_type != "event")
    throw stream_error(message_of(view));
  throw http::transport_error(http::class_path::kRemoteProtocolError,
                              "Malformed event stream message: an event without "
                              "an :event-type header");
}

void copy_event(const ConverseStreamEventView& view, ConverseStreamEvent& event) {
  event.type.assign(view.type);
  assign_padded(event.payload, view.payload);
}

}  // namespace

RawProviderError bedrock_service_error(const http::HttpResponse& response,
                                       std::string_view operation) {
  return service_error(response, operation);
}

morv_core::Json ConverseStreamEvent::json() const {
  return platform::read_json(payload);
}

// The frame limit is read from body_, not from the parameter, which has been moved from by then.
// This depends on body_ being declared before decoder_.
ConverseEventStream::ConverseEventStream(http::ByteStream body)
    : body_(std::move(body)), decoder_(body_.limits().max_frame_bytes) {}

// The next whole message as an event; the caller closes the body on a throw.
std::optional<ConverseStreamEventView> ConverseEventStream::decoded() {
  auto view = decoder_.next_view();
  if (!view)
    return std::nullopt;
  // A message without a message type still passes as an event if it names an event type. Past this
  // check event_type is known to hold a value, which the dereference below needs.
  if ((view->message_type && *view->message_type != "event") || !view->event_type) [[unlikely]]
    refuse_message(*view);
  return ConverseStreamEventView{*view->event_type, view->payload};
}

// Works only on bytes the decoder already has, and so can run outside a coroutine. Any failure
// closes the connection before the exception goes on, since the position in the stream can no
// longer be relied on.
std::optional<ConverseStreamEventView> ConverseEventStream::try_next_view() {
  try {
    return decoded();
  } catch (...) {
    body_.close();
    throw;
  }
}

// Buffered messages are drained before anything is read. If a chunk holds two and a half messages,
// the first two calls return from it without reading, and the third reads on to complete the last
// one. Returned views end with the next call, because that call may read over the bytes behind
// them.
boost::asio::awaitable<std::optional<ConverseStreamEventView>> ConverseEventStream::next_view() {
  try {
    for (;;) {
      if (auto event = decoded())
        co_return event;
      // Tested after decoding, so messages still buffered when the body ended are delivered before
      // the end is reported. Later calls come back here and do not read again.
      if (ended_)
        co_return std::nullopt;
      // Lent, not copied: the chunk holds until the next read, and the
      // decoder keeps what of it a message cut there needs.
      if (auto chunk = co_await body_.next_view()) {
        decoder_.lend(*chunk, body_.view_padding());
      } else {
        // Set before finish, which lets the decoder object to a message left incomplete. If it
        // does not, the loop makes one more decoding pass and then returns no value.
        ended_ = true;
        decoder_.finish();
      }
    }
  } catch (...) {
    body_.close();
    throw;
  }
}

// Copies the view at once, so the record stays valid after later calls on the stream. Without an
// event the record is not touched, and a caller must go by the result, as old contents may still
// be in it.
bool ConverseEventStream::try_next(ConverseStreamEvent& event) {
  auto view = try_next_view();
  if (view)
    copy_event(*view, event);
  return view.has_value();
}

boost::asio::awaitable<bool> ConverseEventStream::next(ConverseStreamEvent& event) {
  auto view = co_await next_view();
  if (view)
    copy_event(*view, event);
  co_return view.has_value();
}

std::optional<ConverseStreamEvent> ConverseEventStream::try_next() {
  ConverseStreamEvent event;
  if (!try_next(event))
    return std::nullopt;
  return event;
}

boost::asio::awaitable<std::optional<ConverseStreamEvent>> ConverseEventStream::next() {
  ConverseStreamEvent event;
  if (!co_await next(event))
    co_return std::nullopt;
  co_return event;
}

// Only declared in the header, so the full definition has to come before the member functions that
// return it by value.
struct BedrockRuntimeClient::Prepared {
  http::HttpRequest request;
};

BedrockRuntimeClient::BedrockRuntimeClient(BedrockRuntimeOptions options)
    : timeout_(options.timeout),
      clock_(options.clock ? std::move(options.clock) : Clock(&std::chrono::system_clock::now)),
      http_(std::move(options.http_client), timeout_) {
  // The clock and the HTTP client have been moved out of the options by now; the fields read from
  // here on are still intact.
  const Environment environment = options.environment ? options.environment : process_environment();
  credentials_ = Credentials::resolve(options.credentials, environment);
  // Needed even when endpoint_url is overridden, because the region is also part of every
  // signature.
  region_ = resolve_region(options.region, environment);
  endpoint_url_ = options.endpoint_url && !options.endpoint_url->empty()
                      ? *options.endpoint_url
                      : "https://bedrock-runtime." + region_ + ".amazonaws.com";
  while (endpoint_url_.size() > 1 && endpoint_url_.back() == '/')
    endpoint_url_.pop_back();
  // Checked now, so a bad override fails here rather than on every call.
  const auto endpoint = http::Url::parse(endpoint_url_);
  if (endpoint.target == "/" && endpoint_url_.find_first_of("?#") == std::string::npos)
    origin_authority_ = endpoint.authority();
}

BedrockRuntimeClient::~BedrockRuntimeClient() {
  close();
}

void BedrockRuntimeClient::close() noexcept {
  http_.close();
}

BedrockRuntimeClient::Prepared BedrockRuntimeClient::prepare(std::string_view operation,
                                                             morv_core::Json parameters) const {
  http_.require_open();
  if (!parameters.is_object()) {
    throw parameter_error("Parameters must be a mapping of names to values");
  }
  const auto model = parameters.find("modelId");
  if (model == parameters.end()) {
    throw parameter_error("Missing required parameter in input: \"modelId\"");
  }
  // The id is moved out before the erase, which invalidates the iterator. What is left of the
  // object is exactly the request body, so "modelId" is not sent twice.
  const morv_core::Json model_id = std::move(*model);
  parameters.erase(model);
  return prepare_raw(operation, model_id, http::json_body(parameters), std::string(kJsonType),
                     std::string(operation == "converse-stream" ? kEventStreamType : kJsonType));
}

// Checks only that the id is a string; prepare_signed refuses an empty one with the same message.
// The string reference passed on is good for the duration of that call, which is all it needs.
BedrockRuntimeClient::Prepared BedrockRuntimeClient::prepare_raw(std::string_view operation,
                                                                 const morv_core::Json& model,
                                                                 std::string body,
                                                                 std::string content_type,
                                                                 std::string accept) const {
  http_.require_open();
  if (!model.is_string()) {
    throw parameter_error(std::string(kModelIdInvalid));
  }
  return prepare_signed(operation, model.get_ref<const std::string&>(), std::move(body),
                        std::move(content_type), std::move(accept));
}

// The common end of every operation. The body is taken as finished text and is not checked for
// being JSON.
BedrockRuntimeClient::Prepared BedrockRuntimeClient::prepare_signed(std::string_view operation,
                                                                    std::string_view model_id,
                                                                    std::string body,
                                                                    std::string content_type,
                                                                    std::string accept) const {
  http_.require_open();
  if (model_id.empty()) {
    throw parameter_error(std::string(kModelIdInvalid));
  }
  // One path segment, whatever the id: "." or ".." must not climb the path.
  const std::string path = "/model/" + http::path_escape(model_id) + "/" + std::string(operation);

  http::HttpRequest request;
  request.method = "POST";
  request.url = endpoint_url_ + path;
  request.timeout = timeout_;

  SigningRequest signing;
  signing.method = request.method;
  if (!origin_authority_.empty()) {
    signing.path = path;
    signing.headers = {{"Host", origin_authority_}, {"Content-Type", content_type}};
  } else {
    const auto url = http::Url::parse(request.url);
    signing.path = url.target.substr(0, url.target.find('?'));
    signing.headers = {{"Host", url.authority()}, {"Content-Type", content_type}};
  }
  signing.payload = body;
  SigningOptions options;
  options.region = region_;
  options.service = std::string(kSigningName);
  // The clock is read once per request, here, so a prepared request carries a fixed date and
  // sending again later calls for preparing again. Accept is not among the headers given to the
  // signer, whereas Content-Type is and must go out with the value signed.
  auto signed_request = sign(signing, credentials_, options, clock_());

  request.headers.set("Content-Type", content_type);
  request.headers.set("Accept", std::move(accept));
  for (auto& [name, value] : signed_request.headers) {
    request.headers.set(std::move(name), std::move(value));
  }
  // Both strings are moved only now, after the signature and the Content-Type header have used
  // them. The body sent must match the signed payload byte for byte, so nothing may alter it in
  // between.
  request.body = http::RawBody{std::move(body), std::move(content_type)};
  return Prepared{std::move(request)};
}

boost::asio::awaitable<morv_core::Json> BedrockRuntimeClient::converse(morv_core::Json parameters) {
  co_return platform::read_json(co_await converse_answer(std::move(parameters)));
}

// Each request is prepared in a statement of its own: the request is then
// no temporary held in the coroutine's frame across the exchange.

boost::asio::awaitable<std::string> BedrockRuntimeClient::converse_answer(
    morv_core::Json parameters) {
  // The coroutine starts when it is awaited, so parameter errors and the refusal of a closed
  // client also surface at the caller's co_await, not at the call itself.
  auto exchange = http_.send(prepare("converse", std::move(parameters)).request, kConverseErrors);
  http::HttpResponse response = co_await std::move(exchange);
  co_return std::move(response.body);
}

boost::asio::awaitable<ConverseEventStream> BedrockRuntimeClient::converse_stream(
    morv_core::Json parameters) {
  // open yields the body still unread. Its ownership passes into the returned stream, which then
  // controls the connection.
  auto opening = http_.open(prepare("converse-stream", std::move(parameters)).request,
                            kConverseStreamErrors, "a streamed response");
  co_return ConverseEventStream(co_await std::move(opening));
}

// Both strings are taken by value so that the coroutine frame owns them: the body runs after the
// call expression has ended, and prepare_signed only views the id.
boost::asio::awaitable<std::string> BedrockRuntimeClient::converse_answer_text(std::string model_id,
                                                                               std::string body) {
  auto exchange = http_.send(prepare_signed("converse", model_id, std::move(body),
                                            std::string(kJsonType), std::string(kJsonType))
                                 .request,
                             kConverseErrors);
  http::HttpResponse response = co_await std::move(exchange);
  co_return std::move(response.body);
}

boost::asio::awaitable<ConverseEventStream> BedrockRuntimeClient::converse_stream_text(
    std::string model_id, std::string body) {
  auto opening = http_.open(prepare_signed("converse-stream", model_id, std::move(body),
                                           std::string(kJsonType), std::string(kEventStreamType))
                                .request,
                            kConverseStreamErrors, "a streamed response");
  co_return ConverseEventStream(co_await std::move(opening));
}

boost::asio::awaitable<std::string> BedrockRuntimeClient::invoke_model(morv_core::Json parameters) {
  if (!parameters.is_object()) {
    throw parameter_error("Parameters must be a mapping of names to values");
  }
  // An absent or null parameter gives the fallback, and any other non-string is an error: "accept"
  // set to null sends "application/json", while 5 raises.
  const auto text = [&parameters](const char* name, std::string fallback) {
    const auto found = parameters.find(name);
    if (found == parameters.end() || found->is_null()) {
      return fallback;
    }
    if (!found->is_string()) {
      throw parameter_error(std::string("Invalid type for parameter ") + name + ": a string");
    }
    return found->get<std::string>();
  };
  if (!parameters.contains("body")) {
    throw parameter_error("Missing required parameter in input: \"body\"");
  }
  if (!parameters.contains("modelId")) {
    throw parameter_error("Missing required parameter in input: \"modelId\"");
  }
  // The presence check above matters for the subscript, which on a mutable object would insert a
  // missing "modelId" as null.
  auto prepared =
      prepare_raw("invoke", parameters["modelId"], text("body", ""),
                  text("contentType", "application/json"), text("accept", "application/json"));
  const provider::ProviderErrors errors{&invoke_model_error};
  auto response = co_await http_.send(std::move(prepared.request), errors);
  co_return std::move(response.body);
}

// Starts from the defaults and overrides only what the mapping names. A text argument that yields
// no value leaves its option unset, so the environment lookup at construction still applies.
BedrockRuntimeOptions BedrockRuntimeOptions::from_json(const morv_core::Json& kwargs) {
  constexpr std::string_view kOwner = "Session.client";
  BedrockRuntimeOptions options;
  if (kwargs.is_null()) {
    return options;
  }
  if (!kwargs.is_object()) {
    throw morv_core::TypeError("Session.client keyword arguments must be a mapping");
  }
  for (const auto& [name, value] : kwargs.items()) {
    if (name == "aws_session_token") {
      if (auto token = provider::text_argument(value, kOwner, name)) {
        options.credentials.session_token = morv_core::SecretString(std::move(*token));
      }
    } else if (name == "endpoint_url") {
      options.endpoint_url = provider::text_argument(value, kOwner, name);
    } else if (name == "region_name") {
      options.region = provider::text_argument(value, kOwner, name);
    } else if (name == "service_name") {
      // This client is the runtime service whatever the name asks for.
    } else if (name == "timeout") {
      // The kind is tested first because get<double> needs a number. Writing !(x > 0) instead of x
      // <= 0 also refuses NaN, and the upper bound keeps the millisecond count at no more than
      // 3.2e12, well within 64 bits.
      if (!value.is_number() || !(value.get<double>() > 0) || !std::isfinite(value.get<double>()) ||
          value.get<double>() > 3.2e9) {
        throw morv_core::TypeError(
            "Session.client argument 'timeout' must be a positive number of seconds");
      }
      // Rounded up so that a tiny positive timeout does not become zero: 0.0004 seconds gives 1
      // ms, and 1.5 gives 1500 ms.
      options.timeout = std::chrono::milliseconds(
          static_cast<std::int64_t>(std::ceil(value.get<double>() * 1000.0)));
    } else {
      throw provider::unexpected_argument(kOwner, name);
    }
  }
  return options;
}

}  // namespace platform::aws
