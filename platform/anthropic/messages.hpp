// The Messages and Models services of the Anthropic client.
//
//   Json message = co_await client.beta().messages().create(params);
//   MessageStream events = co_await client.beta().messages().stream(params);
//   Json count = co_await client.beta().messages().count_tokens(params);  // count["input_tokens"]
//   Json model = co_await client.models().retrieve("claude-sonnet-4-6");
//
// Parameters are the request as the client library takes it: the body
// members in the given order plus the request options of `RequestOptions`
// ("betas", "extra_headers", "extra_query", "extra_body", "timeout"), which
// are taken out of the body. The beta services add "beta=true" to the query
// as the client library does. `stream` sends "stream": true itself; a
// "stream" member in the parameters of `create` or `stream` is a
// `morv_core::ValueError`. Parameters that are not an object raise
// `morv_core::TypeError`. Failures raise the errors of errors.hpp.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "morv_core/json.hpp"
#include "platform/anthropic/client.hpp"
#include "platform/anthropic/message_stream.hpp"

namespace platform::anthropic {

class BetaMessages {
 public:
  explicit BetaMessages(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}

  boost::asio::awaitable<morv_core::Json> create(morv_core::Json params);
  // `create` with the answer's body unparsed: the caller reads the text.
  boost::asio::awaitable<std::string> create_answer(morv_core::Json params);
  boost::asio::awaitable<MessageStream> stream(morv_core::Json params);
  // `create_answer` and `stream` for parameters already written as JSON
  // text, `options` being what `RequestOptions::take_from` would have taken
  // out of them: `body` goes as given, so the text for `stream_text` carries
  // "stream": true itself. Headers, query and errors are those of the JSON
  // entry points; a non-empty `options.extra_body` is a ValueError.
  boost::asio::awaitable<std::string> create_answer_text(std::string body, RequestOptions options);
  boost::asio::awaitable<MessageStream> stream_text(std::string body, RequestOptions options);
  boost::asio::awaitable<morv_core::Json> count_tokens(morv_core::Json params);

 private:
  std::shared_ptr<Transport> transport_;
};

class Beta {
 public:
  explicit Beta(std::shared_ptr<Transport> transport) : messages_(std::move(transport)) {}
  BetaMessages& messages() noexcept { return messages_; }

 private:
  BetaMessages messages_;
};

class Models {
 public:
  explicit Models(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}

  // The model information record; `model_id` is sent percent-encoded as one
  // path segment.
  boost::asio::awaitable<morv_core::Json> retrieve(std::string model_id);

 private:
  std::shared_ptr<Transport> transport_;
};

}  // namespace platform::anthropic
