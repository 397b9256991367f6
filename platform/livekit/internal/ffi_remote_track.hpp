// A remote track subscribed in a room of LiveKit's core. Its audio stream is
// opened at 48000 Hz, one channel (as LiveKit's SDKs open one on a track
// alone); one opened after the track's unsubscription has ended already.
// The track's handle is the room's (FfiRoomTracks), which keeps it until the
// room is left.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/livekit/internal/ffi_client.hpp"
#include "platform/livekit/internal/ffi_room_tracks.hpp"
#include "platform/livekit/room.hpp"

namespace livekit::proto {
class TrackInfo;
}  // namespace livekit::proto

namespace platform::livekit::internal {

inline constexpr int kRemoteAudioSampleRate = 48000;
inline constexpr int kRemoteAudioChannels = 1;

class FfiRemoteTrack : public RemoteTrack {
 public:
  // `track` is one of `tracks`.
  FfiRemoteTrack(FfiClient& client, std::uint64_t track, std::shared_ptr<FfiRoomTracks> tracks,
                 const ::livekit::proto::TrackInfo& info);

  std::string sid() const override { return sid_; }
  TrackKind kind() const override { return kind_; }
  std::unique_ptr<AudioStream> open_audio_stream() override;

 private:
  FfiClient& client_;
  std::uint64_t track_;
  std::shared_ptr<FfiRoomTracks> tracks_;
  std::string sid_;
  TrackKind kind_;
};

}  // namespace platform::livekit::internal
