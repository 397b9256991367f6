/*
 * Keeps the handles of a room's remote tracks and of the streams open on them, in two maps keyed
 * by handle id under one mutex. A stream leaves its map through `unsubscribed` or `close_stream`,
 * whichever comes first; leaving the room clears the tracks but not the streams.
 */
#include "platform/livekit/internal/ffi_room_tracks.hpp"

#include <utility>
#include <vector>

#include "morv_core/errors.hpp"

namespace platform::livekit::internal {

void FfiRoomTracks::keep(const std::string& sid, OwnedHandle handle) {
  std::lock_guard guard(mutex_);
  if (!left_) {
    // Read before the move below, since the order in which function arguments are evaluated is
    // unspecified.
    const std::uint64_t id = handle.id();
    tracks_.emplace(id, Track{sid, std::move(handle)});
  }
}

void FfiRoomTracks::unsubscribed(const std::string& sid) {
  // Declared before the guard and so destroyed after it: the handles are dropped once the mutex is
  // free.
  std::vector<OwnedHandle> ended;
  std::lock_guard guard(mutex_);
  for (auto& [id, track] : tracks_) {
    if (track.sid != sid) {
      continue;
    }
    track.subscribed = false;
    for (auto it = streams_.begin(); it != streams_.end();) {
      if (it->second.track != id) {
        ++it;
        continue;
      }
      // Ended before the drop: the core may still send a frame meanwhile,
      // which then has no route and is dropped with its buffer.
      client_.end_route(FfiRoute::kAudioStream, it->first, it->second.sink);
      ended.push_back(std::move(it->second.handle));
      it = streams_.erase(it);
    }
  }
}

std::optional<std::uint64_t> FfiRoomTracks::open_stream(std::uint64_t track, const std::string& sid,
                                                        const OpenStream& open,
                                                        std::shared_ptr<FfiSink> sink) {
  std::lock_guard guard(mutex_);
  if (left_) {
    throw morv_core::RuntimeError("The LiveKit room of track " + sid + " has been left");
  }
  const auto kept = tracks_.find(track);
  if (kept == tracks_.end() || !kept->second.subscribed) {
    return std::nullopt;
  }
  OwnedHandle stream = open(track);
  if (!stream) {
    throw morv_core::RuntimeError("LiveKit opened no audio stream on track " + sid);
  }
  const std::uint64_t id = stream.id();
  // The address is read before the move; ending or removing the route later passes it along.
  const FfiSink* routed = sink.get();
  client_.route(FfiRoute::kAudioStream, id, std::move(sink));
  streams_.emplace(id, Stream{track, std::move(stream), routed});
  return id;
}

void FfiRoomTracks::close_stream(std::uint64_t stream) noexcept {
  // Outlives the block below, so the handle is dropped after the unrouting and without the lock.
  OwnedHandle handle;
  const FfiSink* sink = nullptr;
  {
    std::lock_guard guard(mutex_);
    const auto it = streams_.find(stream);
    if (it == streams_.end()) {
      return;
    }
    handle = std::move(it->second.handle);
    sink = it->second.sink;
    streams_.erase(it);
  }
  client_.unroute(FfiRoute::kAudioStream, stream, sink);
}

void FfiRoomTracks::drop_after_leaving() {
  // Declared before the guard, as in `unsubscribed`, to drop the handles after unlocking.
  std::map<std::uint64_t, Track> tracks;
  std::lock_guard guard(mutex_);
  left_ = true;
  tracks.swap(tracks_);
}

}  // namespace platform::livekit::internal
