/*
 * Posts a JSON object to the decisions endpoint through the client's Transport and returns the
 * parsed reply.
 */
#include "platform/openai/decisions.hpp"

#include <utility>

#include "morv_core/errors.hpp"

namespace platform::openai {

// Not itself a coroutine (docs/architecture.md, awaited calls).
boost::asio::awaitable<morv_core::Json> Decisions::create(morv_core::Json params) {
  return create(std::move(params), RequestOptions{});
}

// Options come by value, so this frame keeps even the first overload's temporary alive. The
// mapping check runs when awaited.
boost::asio::awaitable<morv_core::Json> Decisions::create(morv_core::Json params,
                                                          RequestOptions options) {
  if (!params.is_object()) {
    throw morv_core::TypeError("decisions.create() arguments must be a mapping");
  }
  co_return co_await transport_.post("decisions", std::move(params), options);
}

}  // namespace platform::openai
