/*
 * Pairs a request to LiveKit's core with the callback that answers it, matched by the async id.
 * `call_async` registers a mailbox under the id, sends the request and waits for one message;
 * `call_async_within` races that wait against a timer. The caller must put the same id into the
 * request.
 */
#include "platform/livekit/internal/ffi_calls.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <string>
#include <utility>
#include <variant>

#include "livekit_ffi/ffi.pb.h"
#include "morv_core/errors.hpp"
#include "morv_core/task_group.hpp"

namespace platform::livekit::internal {

using boost::asio::awaitable;

awaitable<std::shared_ptr<FfiDelivery>> call_async(FfiClient& client, std::uint64_t id,
                                                   const ::livekit::proto::FfiRequest& request,
                                                   std::shared_ptr<const void> keep_alive) {
  std::shared_ptr<FfiMailbox> mailbox = client.expect_async(id, std::move(keep_alive));
  // A request that throws has its waiter withdrawn before the error goes on, so no entry for the
  // id stays behind.
  try {
    client.request(request);
  } catch (...) {
    client.forget_async(id);
    throw;
  }
  FfiMessage message = co_await mailbox->next();
  message.event();  // raises the failure of a panic
  co_return std::move(message.delivery);
}

awaitable<std::shared_ptr<FfiDelivery>> call_async_within(
    FfiClient& client, std::uint64_t id, const ::livekit::proto::FfiRequest& request,
    double seconds) {
  using namespace boost::asio::experimental::awaitable_operators;
  // An awaitable starts only when awaited, so the request goes out in the race below. `client` and
  // `request` are held by reference and must outlive it.
  auto answer = call_async(client, id, request);
  auto deadline = morv_core::sleep_for(seconds);
  // The first to succeed cancels the other: index 0 is the answer, index 1 the deadline.
  auto first = co_await (std::move(answer) || std::move(deadline));
  if (first.index() == 1) {
    client.forget_async(id);
    // The message shows whole seconds: a limit of 2.5 reads as 2.
    throw morv_core::ConnectionError("LiveKit did not join the room within " +
                                     std::to_string(static_cast<int>(seconds)) + " seconds");
  }
  co_return std::get<0>(std::move(first));
}

}  // namespace platform::livekit::internal
