// The Responses service of the OpenAI client.
//
//   Json body = {{"model", "gpt-5-nano"}, {"input", "Hi"}, {"stream", false}};
//   Json response = co_await client.responses().create(body);
//   const Json streamed = {{"model", "gpt-5-nano"}, {"input", "Hi"}, {"stream", true}};
//   EventStream events = co_await client.responses().create_stream(streamed);
//   const Json counted = {{"model", "gpt-5-nano"}, {"input", "Hi"}};
//   Json count = co_await client.responses().input_tokens().count(counted);
//   count["input_tokens"];
//
// Parameters are the request body, sent with their members in the given
// order. `create` refuses "stream": true and `create_stream` anything but it
// with `morv_core::ValueError`; parameters that are not an object raise
// `morv_core::TypeError`. Failures raise the errors of errors.hpp.
//
// The forms without options are overloads, not default arguments
// (docs/architecture.md, awaited calls).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "morv_core/json.hpp"
#include "platform/openai/client.hpp"
#include "platform/openai/events.hpp"

namespace platform::openai {

class InputTokens {
 public:
  explicit InputTokens(std::shared_ptr<Transport> transport) : transport_(std::move(transport)) {}
  boost::asio::awaitable<morv_core::Json> count(morv_core::Json params);
  boost::asio::awaitable<morv_core::Json> count(morv_core::Json params, RequestOptions options);

 private:
  std::shared_ptr<Transport> transport_;
};

class Responses {
 public:
  explicit Responses(std::shared_ptr<Transport> transport);

  boost::asio::awaitable<morv_core::Json> create(morv_core::Json params);
  boost::asio::awaitable<morv_core::Json> create(morv_core::Json params, RequestOptions options);
  // `create` with the answer's body unparsed: the caller reads the text.
  boost::asio::awaitable<std::string> create_answer(morv_core::Json params);
  boost::asio::awaitable<EventStream> create_stream(morv_core::Json params);
  boost::asio::awaitable<EventStream> create_stream(morv_core::Json params, RequestOptions options);
  // `create_answer` and `create_stream` for parameters the caller wrote as
  // JSON text, sent as they stand: the caller writes "stream" itself.
  boost::asio::awaitable<std::string> create_answer_text(std::string params);
  boost::asio::awaitable<EventStream> create_stream_text(std::string params);
  InputTokens& input_tokens() noexcept { return input_tokens_; }

 private:
  std::shared_ptr<Transport> transport_;
  InputTokens input_tokens_;
};

}  // namespace platform::openai
