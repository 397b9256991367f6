/*
 * Hands one frame of PCM to LiveKit's core and waits until the core has answered for it. The
 * request describes the samples by address, so they are lent for the length of the call rather
 * than copied into the message.
 */
#include "platform/livekit/internal/ffi_capture_sink.hpp"

#include <cstdint>
#include <utility>

#include "livekit_ffi/ffi.pb.h"
#include "morv_core/errors.hpp"
#include "platform/livekit/access_token.hpp"
#include "platform/livekit/internal/ffi_calls.hpp"

namespace platform::livekit::internal {

namespace proto = ::livekit::proto;
using boost::asio::awaitable;

awaitable<void> FfiCaptureSink::capture(std::shared_ptr<const std::string> data, int sample_rate,
                                        int num_channels, int samples_per_channel) {
  // The id goes both into the request and to `call_async`; the two must agree for the callback to
  // find this waiter.
  const std::uint64_t id = client_.new_async_id();
  proto::FfiRequest request;
  proto::CaptureAudioFrameRequest& capture = *request.mutable_capture_audio_frame();
  capture.set_source_handle(source_->id());
  capture.set_request_async_id(id);
  proto::AudioFrameBufferInfo& buffer = *capture.mutable_buffer();
  // Only the address travels, as an integer that keeps nothing alive. That is why `data` is also
  // passed to `call_async` below, which holds the samples until the callback even if this
  // coroutine is cancelled.
  buffer.set_data_ptr(reinterpret_cast<std::uintptr_t>(data->data()));
  buffer.set_num_channels(static_cast<std::uint32_t>(num_channels));
  buffer.set_sample_rate(static_cast<std::uint32_t>(sample_rate));
  buffer.set_samples_per_channel(static_cast<std::uint32_t>(samples_per_channel));
  std::shared_ptr<FfiDelivery> answer = co_await call_async(client_, id, request, data);
  // `done` refers into `answer`, which has to stay alive while the error is read.
  const proto::CaptureAudioFrameCallback& done = answer->event().capture_audio_frame();
  // The core's error text can quote a token, so it is masked before it enters the exception.
  if (done.has_error()) {
    throw morv_core::RuntimeError("LiveKit did not take the audio frame: " +
                                  without_tokens(done.error()));
  }
}

}  // namespace platform::livekit::internal
