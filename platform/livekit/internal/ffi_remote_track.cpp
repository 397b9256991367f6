/*
 * Opens an audio stream on a subscribed remote track and hands it to a reader. The request to the
 * core is passed as a callback to the room's track table, which decides under its lock whether the
 * track still takes streams; frames then flow through a mailbox shared by the route and the
 * returned stream.
 */
#include "platform/livekit/internal/ffi_remote_track.hpp"

#include <optional>
#include <utility>

#include "livekit_ffi/ffi.pb.h"
#include "platform/livekit/internal/ffi_audio_stream.hpp"
#include "platform/livekit/internal/ffi_conversions.hpp"

namespace platform::livekit::internal {

namespace proto = ::livekit::proto;

FfiRemoteTrack::FfiRemoteTrack(FfiClient& client, std::uint64_t track,
                               std::shared_ptr<FfiRoomTracks> tracks, const proto::TrackInfo& info)
    : client_(client),
      track_(track),
      tracks_(std::move(tracks)),
      sid_(info.sid()),
      kind_(kind_of(info.kind())) {}

std::unique_ptr<AudioStream> FfiRemoteTrack::open_audio_stream() {
  // The stream's first frames can come before the answer is read.
  FfiClient::RouteWindow window(client_, FfiRoute::kAudioStream);
  // Runs inside `open_stream` while the table's mutex is held, so it must not call back into
  // `tracks_`.
  const FfiRoomTracks::OpenStream open = [this](std::uint64_t track) {
    proto::FfiRequest request;
    proto::NewAudioStreamRequest& stream = *request.mutable_new_audio_stream();
    stream.set_track_handle(track);
    stream.set_type(proto::AUDIO_STREAM_NATIVE);
    stream.set_sample_rate(kRemoteAudioSampleRate);
    stream.set_num_channels(kRemoteAudioChannels);
    return OwnedHandle(&client_,
                       client_.request(request).new_audio_stream().stream().handle().id());
  };
  auto mailbox = std::make_shared<FfiMailbox>();
  const std::optional<std::uint64_t> stream = tracks_->open_stream(track_, sid_, open, mailbox);
  // No value means the track is no longer subscribed; the mailbox was never routed and goes
  // unused.
  if (!stream) {
    return std::make_unique<FfiAudioStream>();
  }
  return std::make_unique<FfiAudioStream>(tracks_, *stream, std::move(mailbox));
}

}  // namespace platform::livekit::internal
