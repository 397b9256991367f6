// A LiveKit room over LiveKit's client core (the process's `FfiClient`).
//
//   std::unique_ptr<Room> room = make_ffi_room();
//   co_await room->connect(url, token);   // ConnectionError with LiveKit's reason
//
// `connect` joins with auto-subscription, a connect timeout of
// `kConnectTimeoutMs` and no retry of the library's own (the session's retry
// policy decides), gives up after `kJoinDeadlineSeconds` whatever the library
// does (ConnectionError), routes the room's events to the executor of the
// connecting coroutine and then tells the library it is ready for them.
// `publish_track` makes a native audio source of the track source's format
// (a queue of 1000 ms, as LiveKit's SDKs default to), a local track on it and
// publishes it; the source's frames then go to the library one at a time,
// each capture completing when the library has taken it (the first second at
// once, later frames at real-time pace). A subscribed audio track opens a
// stream at 48000 Hz, one channel, which ends when the track is unsubscribed
// (FfiRemoteTrack, FfiRoomTracks). Text streams are read chunk by chunk; one
// whose handler skips it is never read and its reader is dropped. Every
// handle the library hands over is dropped when its object goes, a track's
// when the room is left; `disconnect` leaves the room and drops the room's
// handles.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/livekit/room.hpp"

namespace platform::livekit::internal {

inline constexpr std::uint64_t kConnectTimeoutMs = 10000;
inline constexpr double kJoinDeadlineSeconds = 20.0;
inline constexpr int kSourceQueueMs = 1000;

class FfiClient;

std::unique_ptr<Room> make_ffi_room();
// A room over `client` (tests give a client over fake functions).
std::unique_ptr<Room> make_ffi_room(FfiClient& client);

}  // namespace platform::livekit::internal
