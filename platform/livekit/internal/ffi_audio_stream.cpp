/*
 * Turns the events of one LiveKit audio stream into frames that own their samples. `next` takes
 * messages from the mailbox until one carries a frame, copies it and releases the core's buffer.
 * The end of the route or of the stream sets `ended_` for good, and the destructor closes the
 * stream with the room's tracks.
 */
#include "platform/livekit/internal/ffi_audio_stream.hpp"

#include <cstring>
#include <string>
#include <utility>

#include "livekit_ffi/ffi.pb.h"
#include "morv_core/errors.hpp"

namespace platform::livekit::internal {

namespace proto = ::livekit::proto;
using boost::asio::awaitable;

namespace {

// A frame claiming more samples than this is refused (10 ms frames hold 480
// per channel at 48 kHz).
constexpr std::uint64_t kMaxFrameSamples = 1 << 20;

// 480 samples per channel in stereo make 960 samples and 1920 bytes. The product is taken in 64
// bits, so that it cannot wrap round to a small number and slip under the limit.
AudioFrame copied_frame(const proto::AudioFrameBufferInfo& info) {
  const std::uint64_t samples =
      static_cast<std::uint64_t>(info.samples_per_channel()) * info.num_channels();
  // This comes before the resize and the copy, which rely on the count and the address. The limit
  // of 1048576 samples keeps a copy to 2 MiB. An empty frame may come without an address, as
  // nothing is read from it.
  if (samples > kMaxFrameSamples || (samples > 0 && info.data_ptr() == 0)) {
    throw morv_core::RuntimeError("LiveKit delivered an audio frame of " + std::to_string(samples) +
                                  " samples, beyond what is read");
  }
  AudioFrame frame;
  frame.data.resize(samples * 2);
  if (samples > 0) {
    std::memcpy(frame.data.data(), reinterpret_cast<const void*>(info.data_ptr()), samples * 2);
  }
  frame.sample_rate = static_cast<int>(info.sample_rate());
  frame.num_channels = static_cast<int>(info.num_channels());
  frame.samples_per_channel = static_cast<int>(info.samples_per_channel());
  return frame;
}

}  // namespace

FfiAudioStream::FfiAudioStream(std::shared_ptr<FfiRoomTracks> tracks, std::uint64_t stream,
                               std::shared_ptr<FfiMailbox> mailbox)
    : tracks_(std::move(tracks)), stream_(stream), mailbox_(std::move(mailbox)), ended_(false) {}

// A stream made by the default constructor has no tracks, and so nothing to close.
FfiAudioStream::~FfiAudioStream() {
  if (tracks_) {
    tracks_->close_stream(stream_);
  }
}

// After the end each further call returns nullopt without touching the mailbox, which is null in a
// stream that was constructed as ended.
awaitable<std::optional<AudioFrameEvent>> FfiAudioStream::next() {
  while (!ended_) {
    FfiMessage message = co_await mailbox_->next();
    if (message.ends_route()) {
      ended_ = true;
      break;
    }
    const proto::AudioStreamEvent& event = message.event().audio_stream_event();
    if (event.has_eos()) {
      ended_ = true;
      break;
    }
    // An event that is neither a frame nor the end is passed over, and the wait goes on.
    if (!event.has_frame_received()) {
      continue;
    }
    // `frame` refers into `message`, which must therefore live until the copy is made.
    const proto::OwnedAudioFrameBuffer& frame = event.frame_received().frame();
    // The samples live in the frame's buffer until its handle is dropped.
    OwnedHandle buffer = message.delivery->take(frame.handle().id());
    // The samples are copied while `buffer` still holds the handle; it is dropped when the scope
    // is left, after the result has been built.
    co_return AudioFrameEvent{copied_frame(frame.info())};
  }
  co_return std::nullopt;
}

}  // namespace platform::livekit::internal
