// Hands each frame captured into a published track's source to the audio
// source of LiveKit's core, one at a time: `capture` completes once the core's
// callback says it took the frame (the first second of its queue at once,
// later frames at real-time pace), and raises RuntimeError "LiveKit did not
// take the audio frame: <the core's reason>" when it refused it. The samples
// are kept until the callback, even when the capturing coroutine is
// cancelled: the core may read them until then.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "platform/livekit/audio_source.hpp"
#include "platform/livekit/internal/ffi_client.hpp"

namespace platform::livekit::internal {

class FfiCaptureSink : public AudioFrameSink {
 public:
  FfiCaptureSink(FfiClient& client, std::shared_ptr<OwnedHandle> source)
      : client_(client), source_(std::move(source)) {}

  boost::asio::awaitable<void> capture(std::shared_ptr<const std::string> data, int sample_rate,
                                       int num_channels, int samples_per_channel) override;

 private:
  FfiClient& client_;
  std::shared_ptr<OwnedHandle> source_;
};

}  // namespace platform::livekit::internal
