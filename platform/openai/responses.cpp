/*
 * Checks Responses API parameters and hands them to a shared transport, which does the sending.
 * The JSON entry points require an object, and the create family also checks "stream" against the
 * kind of answer the method returns, so a mismatch throws before the transport is called. The text
 * entry points pass their string on unchecked. The checks run inside coroutines, so their errors
 * surface when the result is awaited, not at the call.
 */
#include "platform/openai/responses.hpp"

#include "morv_core/errors.hpp"

namespace platform::openai {

namespace {

void require_object(const morv_core::Json& params, std::string_view operation) {
  if (!params.is_object()) {
    throw morv_core::TypeError(std::string(operation) + " parameters must be a mapping");
  }
}

// Only the JSON boolean true counts: a missing "stream", false, null, 1 and "true" all give false.
// Callers run require_object first.
bool streams(const morv_core::Json& params) {
  auto it = params.find("stream");
  return it != params.end() && it->is_boolean() && it->get<bool>();
}

void require_unstreamed(const morv_core::Json& params) {
  require_object(params, "responses.create");
  if (streams(params)) {
    throw morv_core::ValueError("responses.create with stream=True must use create_stream");
  }
}

}  // namespace

// Not coroutines: the calls they forward to own their arguments, so these
// add no frame to every request.
boost::asio::awaitable<morv_core::Json> Responses::create(morv_core::Json params) {
  return create(std::move(params), RequestOptions{});
}

boost::asio::awaitable<EventStream> Responses::create_stream(morv_core::Json params) {
  return create_stream(std::move(params), RequestOptions{});
}

// The transport's own awaitable, handed over: the options it reads by
// reference are the defaults, which outlive every call.
boost::asio::awaitable<std::string> Responses::create_answer_text(std::string params) {
  // Static because this function returns before the awaitable runs, and has no coroutine frame
  // that could keep a local alive.
  static const RequestOptions kDefaultOptions;
  return transport_->post_answer_text("responses", std::move(params), kDefaultOptions);
}

boost::asio::awaitable<EventStream> Responses::create_stream_text(std::string params) {
  // A local is enough here: co_await keeps this frame, and the options in it, alive until the
  // stream is open.
  const RequestOptions options;
  co_return EventStream(
      co_await transport_->open_stream_text("responses", std::move(params), options));
}

boost::asio::awaitable<morv_core::Json> InputTokens::count(morv_core::Json params) {
  return count(std::move(params), RequestOptions{});
}

// Copies the pointer first and moves it second, so both members share one transport. This relies
// on transport_ being declared before input_tokens_; in the other order transport_ would copy an
// emptied pointer.
Responses::Responses(std::shared_ptr<Transport> transport)
    : transport_(transport), input_tokens_(std::move(transport)) {}

boost::asio::awaitable<morv_core::Json> Responses::create(morv_core::Json params,
                                                          RequestOptions options) {
  require_unstreamed(params);
  co_return co_await transport_->post("responses", std::move(params), options);
}

boost::asio::awaitable<std::string> Responses::create_answer(morv_core::Json params) {
  require_unstreamed(params);
  const RequestOptions options;
  co_return co_await transport_->post_answer("responses", std::move(params), options);
}

boost::asio::awaitable<EventStream> Responses::create_stream(morv_core::Json params,
                                                             RequestOptions options) {
  require_object(params, "responses.create");
  // The flag is demanded, not added, so the body that is sent stays the one the caller wrote.
  if (!streams(params)) {
    throw morv_core::ValueError("responses.create_stream needs stream=True in its parameters");
  }
  co_return co_await transport_->post_stream("responses", std::move(params), options);
}

boost::asio::awaitable<morv_core::Json> InputTokens::count(morv_core::Json params,
                                                           RequestOptions options) {
  require_object(params, "responses.input_tokens.count");
  co_return co_await transport_->post("responses/input_tokens", std::move(params), options);
}

}  // namespace platform::openai
