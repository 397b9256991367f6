// The audio of one remote track, read from a stream LiveKit's core feeds:
// each frame's samples copied out of the frame's buffer, whose handle is then
// dropped, until the stream ends (the core's end of stream, or the track's
// unsubscription: FfiRoomTracks). A frame claiming more samples than a
// reader takes, or samples without an address, raises RuntimeError.
//
//   FfiAudioStream stream(tracks, stream_handle, mailbox);
//   while (std::optional<AudioFrameEvent> frame = co_await stream.next()) { ... }
//
// The stream's handle and route are the room's tracks' (FfiRoomTracks); the
// reader's going closes them.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/livekit/internal/ffi_client.hpp"
#include "platform/livekit/internal/ffi_room_tracks.hpp"
#include "platform/livekit/room.hpp"

namespace platform::livekit::internal {

class FfiAudioStream : public AudioStream {
 public:
  // The stream `stream` of `tracks`, whose events reach `mailbox`.
  FfiAudioStream(std::shared_ptr<FfiRoomTracks> tracks, std::uint64_t stream,
                 std::shared_ptr<FfiMailbox> mailbox);
  // One that has ended already (its track was no longer subscribed).
  FfiAudioStream() = default;
  ~FfiAudioStream() override;
  FfiAudioStream(const FfiAudioStream&) = delete;
  FfiAudioStream& operator=(const FfiAudioStream&) = delete;

  boost::asio::awaitable<std::optional<AudioFrameEvent>> next() override;

 private:
  std::shared_ptr<FfiRoomTracks> tracks_;
  std::uint64_t stream_ = 0;
  std::shared_ptr<FfiMailbox> mailbox_;
  bool ended_ = true;
};

}  // namespace platform::livekit::internal
