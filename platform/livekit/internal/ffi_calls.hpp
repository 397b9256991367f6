// An async request of LiveKit's client core, awaited until its callback.
//
//   const std::uint64_t id = client.new_async_id();
//   request.mutable_publish_track()->set_request_async_id(id);
//   std::shared_ptr<FfiDelivery> answer = co_await call_async(client, id, request);
//
// The waiter is registered before the request goes, since the callback can
// come before the request returns. A panic of the core raises its failure
// (RuntimeError). `keep_alive` (the buffer a request points into) is held
// until the callback has come, even when the awaiting coroutine is cancelled.
// `call_async_within` gives up after `seconds` with ConnectionError; the late
// answer is then dropped with its handles (a room dropped so is closed by the
// core).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>

#include "platform/livekit/internal/ffi_client.hpp"

namespace platform::livekit::internal {

boost::asio::awaitable<std::shared_ptr<FfiDelivery>> call_async(
    FfiClient& client, std::uint64_t id, const ::livekit::proto::FfiRequest& request,
    std::shared_ptr<const void> keep_alive = {});

boost::asio::awaitable<std::shared_ptr<FfiDelivery>> call_async_within(
    FfiClient& client, std::uint64_t id, const ::livekit::proto::FfiRequest& request,
    double seconds);

}  // namespace platform::livekit::internal
