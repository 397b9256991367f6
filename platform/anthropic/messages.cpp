/*
 * Turns message, token count and model calls into requests on the shared transport. The JSON entry
 * points check the parameters, take the request options out of them and pass on what is left as
 * the body; the text entry points send the body as given. Streaming calls wrap the transport's
 * byte stream in a MessageStream, from which the caller pulls events. The coroutines start only
 * when awaited, so their checks throw there and not at the call, and the service object must live
 * until they finish.
 */
#include "platform/anthropic/messages.hpp"

#include "morv_core/errors.hpp"
#include "morv_core/json_object.hpp"
#include "platform/http/byte_stream.hpp"
#include "platform/http/url.hpp"

namespace platform::anthropic {

namespace {

http::QueryParams beta_query() {
  return {{"beta", "true"}};
}

void require_object(const morv_core::Json& params, std::string_view operation) {
  if (!params.is_object()) {
    throw morv_core::TypeError(std::string(operation) + " parameters must be a mapping");
  }
}

// Tests for the member, not its value, so "stream": false is refused as well.
void refuse_stream_member(const morv_core::Json& params, std::string_view operation) {
  if (params.contains("stream")) {
    throw morv_core::ValueError(std::string(operation) +
                                " takes no 'stream' parameter; use messages.stream to stream");
  }
}

}  // namespace

namespace {

// The checks of a whole-answer create, then its request options taken out of
// `params`.
RequestOptions create_options(morv_core::Json& params) {
  // The object check comes first because the next one looks a member up by name. Options are taken
  // last, so a refused call has changed nothing in `params`.
  require_object(params, "beta.messages.create");
  refuse_stream_member(params, "beta.messages.create");
  return RequestOptions::take_from(params);
}

}  // namespace

boost::asio::awaitable<morv_core::Json> BetaMessages::create(morv_core::Json params) {
  RequestOptions options = create_options(params);
  co_return co_await transport_->post("v1/messages", beta_query(), std::move(params),
                                      std::move(options));
}

boost::asio::awaitable<std::string> BetaMessages::create_answer(morv_core::Json params) {
  RequestOptions options = create_options(params);
  co_return co_await transport_->post_answer("v1/messages", beta_query(), std::move(params),
                                             std::move(options));
}

// Not a coroutine, unlike its neighbours: `transport_` is read during the call itself, not at the
// first await.
boost::asio::awaitable<std::string> BetaMessages::create_answer_text(std::string body,
                                                                     RequestOptions options) {
  http::QueryParams query = beta_query();
  // The transport's own awaitable, handed over: its arguments move into its
  // frame at the call.
  return transport_->post_answer_text("v1/messages", std::move(query), std::move(body),
                                      std::move(options));
}

boost::asio::awaitable<MessageStream> BetaMessages::stream_text(std::string body,
                                                                RequestOptions options) {
  http::QueryParams query = beta_query();
  auto events = co_await transport_->post_stream_text("v1/messages", std::move(query),
                                                      std::move(body), std::move(options));
  co_return MessageStream(std::move(events));
}

boost::asio::awaitable<MessageStream> BetaMessages::stream(morv_core::Json params) {
  require_object(params, "beta.messages.stream");
  refuse_stream_member(params, "beta.messages.stream");
  RequestOptions options = RequestOptions::take_from(params);
  morv_core::reserve_members(params, 1);
  // Set once the check above has refused a caller's own "stream", so this adds a member and
  // overwrites none.
  params["stream"] = true;
  http::QueryParams query = beta_query();
  auto body = co_await transport_->post_stream("v1/messages", std::move(query), std::move(params),
                                               std::move(options));
  co_return MessageStream(std::move(body));
}

boost::asio::awaitable<morv_core::Json> BetaMessages::count_tokens(morv_core::Json params) {
  require_object(params, "beta.messages.count_tokens");
  RequestOptions options = RequestOptions::take_from(params);
  http::QueryParams query = beta_query();
  co_return co_await transport_->post("v1/messages/count_tokens", std::move(query),
                                      std::move(params), std::move(options));
}

boost::asio::awaitable<morv_core::Json> Models::retrieve(std::string model_id) {
  if (model_id.empty()) {
    throw morv_core::ValueError("Expected a non-empty value for `model_id` but received ''");
  }
  // Escaping keeps a slash in the id from adding a path segment: "a/b" gives "v1/models/a%2Fb".
  std::string path = "v1/models/" + http::path_escape(model_id);
  // This call takes no parameters, so the options keep their defaults; unlike the message calls it
  // adds no beta query.
  RequestOptions options;
  co_return co_await transport_->get(path, std::move(options));
}

}  // namespace platform::anthropic
