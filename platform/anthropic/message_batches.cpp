/*
 * Sends message batch operations through a shared transport, with the batches beta in the options
 * and a beta flag in the query of every request. Creation first splits call options from the batch
 * parameters; the other methods need at most an identifier. Results come back as a line-by-line
 * stream, the rest as one JSON value.
 */
#include "platform/anthropic/message_batches.hpp"

#include <algorithm>
#include <utility>

#include "morv_core/errors.hpp"
#include "platform/anthropic/client.hpp"
#include "platform/anthropic/resource_id.hpp"
#include "platform/http/url.hpp"

namespace platform::anthropic {

namespace {

// Adds the beta at the front only when it is absent, so a caller who already lists it does not
// send it twice. Betas of {"files-api-2025-04-14"} become {"message-batches-2024-09-24",
// "files-api-2025-04-14"}.
RequestOptions with_batches_beta(RequestOptions options = {}) {
  if (std::find(options.betas.begin(), options.betas.end(), kMessageBatchesBeta) ==
      options.betas.end()) {
    options.betas.insert(options.betas.begin(), std::string(kMessageBatchesBeta));
  }
  return options;
}

http::QueryParams batches_beta_query() {
  return {{"beta", "true"}};
}

std::string batch_path(const std::string& batch_id) {
  return "v1/messages/batches/" + resource_path_segment(batch_id, "message_batch_id");
}

}  // namespace

BetaMessageBatches::BetaMessageBatches(std::shared_ptr<Transport> transport)
    : transport_(std::move(transport)) {}

boost::asio::awaitable<morv_core::Json> BetaMessageBatches::create(morv_core::Json params) {
  // This runs inside the coroutine, so the TypeError surfaces when the call is awaited, not when
  // it is made.
  if (!params.is_object()) {
    throw morv_core::TypeError("beta.messages.batches.create parameters must be a mapping");
  }
  // The options must be taken out before `params` is moved into the body below, or they would be
  // sent as batch parameters. `params` is the coroutine's own value, so the caller's JSON keeps
  // its options.
  RequestOptions options = with_batches_beta(RequestOptions::take_from(params));
  http::QueryParams query = batches_beta_query();
  co_return co_await transport_->post("v1/messages/batches", std::move(query), std::move(params),
                                      std::move(options));
}

boost::asio::awaitable<morv_core::Json> BetaMessageBatches::retrieve(const std::string& batch_id) {
  const std::string path = batch_path(batch_id);
  http::QueryParams query = batches_beta_query();
  http::RequestBody none;
  RequestOptions options = with_batches_beta();
  co_return co_await transport_->send("GET", path, std::move(query), std::move(none),
                                      std::move(options));
}

boost::asio::awaitable<http::JsonLinesStream> BetaMessageBatches::results(
    const std::string& batch_id) {
  const std::string path = batch_path(batch_id) + "/results";
  http::QueryParams query = batches_beta_query();
  RequestOptions options = with_batches_beta();
  // The request is opened before the stream is returned, so a failure to open is raised here,
  // while reading the lines is left to the caller.
  co_return http::JsonLinesStream(
      co_await transport_->open_get(path, std::move(query), std::move(options)));
}

// Makes one request and follows no cursor, unlike the file listing, so further pages are not
// fetched.
boost::asio::awaitable<morv_core::Json> BetaMessageBatches::list() {
  http::QueryParams query = batches_beta_query();
  http::RequestBody none;
  RequestOptions options = with_batches_beta();
  co_return co_await transport_->send("GET", "v1/messages/batches", std::move(query),
                                      std::move(none), std::move(options));
}

boost::asio::awaitable<morv_core::Json> BetaMessageBatches::cancel(const std::string& batch_id) {
  const std::string path = batch_path(batch_id) + "/cancel";
  http::QueryParams query = batches_beta_query();
  // The cancel request carries an empty JSON object as its body, where the GET requests carry
  // none.
  morv_core::Json body = morv_core::Json::object();
  RequestOptions options = with_batches_beta();
  co_return co_await transport_->post(path, std::move(query), std::move(body), std::move(options));
}

}  // namespace platform::anthropic
