// An asynchronous Bedrock Runtime client over `platform::http`, signed with
// SigV4.
//
//   platform::aws::BedrockRuntimeOptions options;
//   options.region = "us-east-1";  // else AWS_REGION / AWS_DEFAULT_REGION
//   platform::aws::BedrockRuntimeClient client(std::move(options));
//   Json parameters = {{"modelId", "anthropic.claude-3-haiku-20240307-v1:0"},
//                      {"messages", {{{"role", "user"}, {"content", {{{"text", "Hello"}}}}}}}};
//   Json response = co_await client.converse(parameters);
//   client.close();
//
// A call takes the operation's parameters as one JSON object, as the AWS
// client library takes keyword arguments: "modelId" goes into the path
// (percent-encoded, so ARNs and ids with ':' travel intact) and every other
// member is the JSON body. Credentials come from the options or the
// environment (credentials.hpp) and are resolved at construction; the clock
// that dates each signature is the options'. `endpoint_url` replaces
// "https://bedrock-runtime.<region>.amazonaws.com" (tests point it at a
// loopback server). The client never retries: retry policy belongs to its
// caller. Without a caller-owned `http_client` the client keeps its own
// (a keep-alive pool) and closes it in `close()`.
//
// Throws `platform::RawProviderError`: the credential and region errors of
// credentials.hpp at construction; "botocore.exceptions.ParamValidationError"
// for a call without a "modelId" text; for an error response,
// "botocore.errorfactory.<ErrorType>" (the service's error type, e.g.
// "ThrottlingException") with the status code, the error type as `code`, the
// body, and the "response" attribute {"Error": {"Code", "Message"},
// "ResponseMetadata": {"HTTPStatusCode"}}; and the transport errors of
// platform/http ("httpx.*"). `morv_core::RuntimeError` after `close()`.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "morv_core/json.hpp"
#include "platform/aws/credentials.hpp"
#include "platform/aws/event_stream.hpp"
#include "platform/http/byte_stream.hpp"
#include "platform/provider/provider_exchange.hpp"
#include "platform/raw_provider_error.hpp"

namespace platform::http {
class HttpClient;
}  // namespace platform::http

namespace platform::aws {

using Clock = std::function<std::chrono::system_clock::time_point()>;

// The error of a Bedrock service (runtime or control plane) answering
// `operation` ("InvokeModel") with an error status, as described above.
RawProviderError bedrock_service_error(const http::HttpResponse& response,
                                       std::string_view operation);

struct BedrockRuntimeOptions {
  CredentialArguments credentials;
  std::optional<std::string> region;
  std::optional<std::string> endpoint_url;
  // Bounds each network step of a request.
  std::chrono::milliseconds timeout = std::chrono::seconds(60);
  // Dates each signature; the system clock when unset.
  Clock clock;
  // Where unset credentials and region come from; the process environment
  // when unset.
  Environment environment;
  std::shared_ptr<http::HttpClient> http_client;

  // The client's keyword arguments as a JSON mapping (null: the defaults), as
  // the AWS session's `client(...)` takes them: "service_name" (ignored: this
  // is the runtime service), "region_name", "endpoint_url", "aws_session_token"
  // and "timeout" (seconds, positive). TypeError "Session.client() got an
  // unexpected keyword argument '<name>'" for any other name, "Session.client
  // argument '<name>' must be ..." for a value of the wrong kind.
  static BedrockRuntimeOptions from_json(const morv_core::Json& kwargs);
};

// One event of a ConverseStream response: its kind (":event-type", e.g.
// "contentBlockDelta") and its JSON payload as sent, for the reader to parse
// with the fields it needs (`json()` parses it whole, depth-limited). The
// payload keeps room past its end for a JSON reader's padding, so a reader
// parses it where it lies.
struct ConverseStreamEvent {
  std::string type;
  std::string payload;

  morv_core::Json json() const;
};

// The same event read in place: views into the bytes as they arrived (or
// into the stream's buffer, for a message cut between two reads), which hold
// until the next call on the stream. The payload is followed by
// `EventStreamDecoder::kViewPadding` readable bytes, so a JSON reader that
// reads past a document (`ConverseDeltaReader::read_in_place`) reads it where
// it lies.
struct ConverseStreamEventView {
  std::string_view type;
  std::string_view payload;
};

// The events of a ConverseStream response as they arrive.
//
// An exception message in the stream raises "botocore.exceptions.EventStreamError"
// with the exception type as `code` ("throttlingException"), the status the
// service documents for it ("throttlingException" 429, "validationException"
// 400, "modelStreamErrorException" 424, "internalServerException" 500,
// "serviceUnavailableException" 503) and the "response" attribute as for a
// service error. A malformed message, a checksum mismatch or a body cut inside
// a message raise "httpx.RemoteProtocolError". The stream closes its
// connection on every error and when destroyed.
class ConverseEventStream {
 public:
  explicit ConverseEventStream(http::ByteStream body);

  // The next event; none once the body ended after a whole message.
  boost::asio::awaitable<std::optional<ConverseStreamEvent>> next();
  // The next event when its message is buffered whole, without reading or
  // suspending; no value says only that none is (`next` tells the end).
  std::optional<ConverseStreamEvent> try_next();
  // The same two, written into `event`: a reader that keeps one record for
  // the whole stream reuses its strings' room, where a fresh record per
  // event would allocate both. False where the two above give no value;
  // `event` is left as it was then.
  boost::asio::awaitable<bool> next(ConverseStreamEvent& event);
  bool try_next(ConverseStreamEvent& event);
  // The two read in place, with no copy of the type or the payload.
  boost::asio::awaitable<std::optional<ConverseStreamEventView>> next_view();
  std::optional<ConverseStreamEventView> try_next_view();
  void close() noexcept { body_.close(); }

 private:
  std::optional<ConverseStreamEventView> decoded();

  http::ByteStream body_;
  EventStreamDecoder decoder_;
  bool ended_ = false;
};

class BedrockRuntimeClient {
 public:
  // The signing name of the service.
  static constexpr std::string_view kSigningName = "bedrock";

  explicit BedrockRuntimeClient(BedrockRuntimeOptions options = {});
  ~BedrockRuntimeClient();
  BedrockRuntimeClient(const BedrockRuntimeClient&) = delete;
  BedrockRuntimeClient& operator=(const BedrockRuntimeClient&) = delete;

  // POST /model/{modelId}/converse.
  boost::asio::awaitable<morv_core::Json> converse(morv_core::Json parameters);
  // The same with the answer's body left unparsed, for a reader that takes
  // it straight from the text.
  boost::asio::awaitable<std::string> converse_answer(morv_core::Json parameters);
  // POST /model/{modelId}/converse-stream; returns once the response head
  // arrived (an error status raises as `converse` does).
  boost::asio::awaitable<ConverseEventStream> converse_stream(morv_core::Json parameters);
  // The same two for a body already written: the JSON text of the
  // parameters without "modelId", sent (and signed) as it is.
  boost::asio::awaitable<std::string> converse_answer_text(std::string model_id, std::string body);
  boost::asio::awaitable<ConverseEventStream> converse_stream_text(std::string model_id,
                                                                   std::string body);
  // POST /model/{modelId}/invoke with the model's own request body: the
  // parameters "modelId", "body" (a text), "contentType" and "accept" (each
  // a text, defaults "application/json"). Returns the response body whole.
  boost::asio::awaitable<std::string> invoke_model(morv_core::Json parameters);

  const std::string& region() const noexcept { return region_; }
  const std::string& endpoint_url() const noexcept { return endpoint_url_; }

  // Closes the client's own connections; later calls raise
  // `morv_core::RuntimeError`. A caller-owned HTTP client is left open.
  void close() noexcept;
  bool is_closed() const noexcept { return http_.is_closed(); }

 private:
  struct Prepared;
  Prepared prepare(std::string_view operation, morv_core::Json parameters) const;
  Prepared prepare_raw(std::string_view operation, const morv_core::Json& model, std::string body,
                       std::string content_type, std::string accept) const;
  Prepared prepare_signed(std::string_view operation, std::string_view model_id, std::string body,
                          std::string content_type, std::string accept) const;

  Credentials credentials_;
  std::string region_;
  std::string endpoint_url_;
  // The Host of every request when the endpoint is a bare origin, whose
  // request targets are then the operation paths as they are; empty when
  // the endpoint has a path of its own, and each URL is parsed whole.
  std::string origin_authority_;
  std::chrono::milliseconds timeout_;
  Clock clock_;
  provider::ProviderHttp http_;
};

}  // namespace platform::aws
