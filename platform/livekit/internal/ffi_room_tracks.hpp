// The remote tracks subscribed in one room, and the audio streams open on
// them.
//
//   auto tracks = std::make_shared<FfiRoomTracks>(client);
//   tracks->keep(sid, std::move(track_handle));       // at the subscription
//   std::optional<std::uint64_t> stream =
//       tracks->open_stream(track, sid, open, mailbox);  // the track's reader
//   tracks->unsubscribed(sid);                        // its streams end
//   tracks->drop_after_leaving();
//
// A track's handle stays here until the room has been left, whatever became
// of the track: LiveKit's core refers to it until then, even past its
// unsubscription, and warns of an unknown handle when it was dropped before.
// A room that lives long with participants coming and going so grows by one
// small entry a subscription (one a participant publishes again is another).
//
// A stream's handle is held here from its opening until its reader closes it
// or its track is unsubscribed. The core neither ends a stream at the
// unsubscription nor stops feeding it: it reuses the track's receiver for the
// next track of the room, whose audio the old stream would then repeat beside
// the new one's. So `unsubscribed` ends the track's streams itself: their
// routes get their end (the reader's next frame is none) and their handles
// are dropped.
//
// Thread-safe: the room's events, the readers and a leave may each come from
// a thread of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/livekit/internal/ffi_client.hpp"

namespace platform::livekit::internal {

class FfiRoomTracks {
 public:
  // Asks the core for a stream on the track handle it is given.
  using OpenStream = std::function<OwnedHandle(std::uint64_t track)>;

  explicit FfiRoomTracks(FfiClient& client) : client_(client) {}
  FfiRoomTracks(const FfiRoomTracks&) = delete;
  FfiRoomTracks& operator=(const FfiRoomTracks&) = delete;

  // The subscribed track `sid`'s handle; dropped at once when the room has
  // been left already.
  void keep(const std::string& sid, OwnedHandle handle);

  // The track `sid` is no longer subscribed: no stream opens on it any more
  // and the open ones end.
  void unsubscribed(const std::string& sid);

  // Opens a stream on the track `track` (`sid`) with `open`, the track's
  // handle held meanwhile (a leave on another thread waits), and routes its
  // events to `sink`; the stream's handle, or `std::nullopt` for a track no
  // longer subscribed. Raises RuntimeError "The LiveKit room of track <sid>
  // has been left", and RuntimeError when `open` gives no handle.
  std::optional<std::uint64_t> open_stream(std::uint64_t track, const std::string& sid,
                                           const OpenStream& open, std::shared_ptr<FfiSink> sink);

  // The reader of `stream` is gone: unrouted and dropped, unless its track's
  // unsubscription did that already.
  void close_stream(std::uint64_t stream) noexcept;

  // Drops every track's handle; streams still open stay with their readers.
  void drop_after_leaving();

 private:
  struct Track {
    std::string sid;
    OwnedHandle handle;
    bool subscribed = true;
  };
  struct Stream {
    std::uint64_t track;
    OwnedHandle handle;
    const FfiSink* sink;
  };

  FfiClient& client_;
  std::mutex mutex_;
  std::map<std::uint64_t, Track> tracks_;
  std::map<std::uint64_t, Stream> streams_;
  bool left_ = false;
};

}  // namespace platform::livekit::internal
