// What the events of one room of LiveKit's core change: the participants
// and publications it knows, the tracks subscribed, the text streams opened,
// and whether and why the room has closed.
//
//   auto state = std::make_shared<FfiRoomState>(client);
//   state->joined(connect_result);
//   state->handle(message);            // each room event, one at a time
//   state->set_track_handler(handler);
//   co_await state->wait_until_closed();
//
// Events are handled one at a time, in the order the core sent them (the
// room posts them to a strand). A subscription or a text stream that comes
// before its handler is kept (at most `kMaxPending` of each, the oldest going
// first; text streams by topic) and handed to the handler when it registers;
// a track unsubscribed meanwhile is not. An unsubscription ends the streams
// open on the track (FfiRoomTracks). The room closes with LiveKit's reason
// ("ROOM_DELETED", "CONNECTION_LOST", ...) or with the failure a panic
// delivered, unless this side has left it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "morv_core/async_sync.hpp"
#include "platform/livekit/internal/ffi_client.hpp"
#include "platform/livekit/internal/ffi_room_tracks.hpp"
#include "platform/livekit/room.hpp"

namespace livekit::proto {
class ConnectCallback_Result;
class TextStreamOpened;
class TrackSubscribed;
}  // namespace livekit::proto

namespace platform::livekit::internal {

class FfiRoomState {
 public:
  static constexpr std::size_t kMaxPending = 64;

  explicit FfiRoomState(FfiClient& client)
      : client_(client), tracks_(std::make_shared<FfiRoomTracks>(client)) {}
  FfiRoomState(const FfiRoomState&) = delete;
  FfiRoomState& operator=(const FfiRoomState&) = delete;

  // One room event, or the failure that ends the room.
  void handle(const FfiMessage& message);
  // The participants and publications there at the join.
  void joined(const ::livekit::proto::ConnectCallback_Result& result);

  void set_track_handler(Room::TrackSubscribedHandler handler);
  void set_text_handler(const std::string& topic, Room::TextStreamHandler handler);

  // This side leaves: that is no closing.
  void leave();
  bool closed() const { return closed_.is_set(); }
  // Once the room has been left (or is gone).
  void drop_remote_tracks() { tracks_->drop_after_leaving(); }

  // LiveKit's reason; rethrows the failure that ended the room.
  boost::asio::awaitable<std::string> wait_until_closed();

 private:
  struct PendingTrack {
    std::shared_ptr<RemoteTrack> track;
    TrackPublication publication;
    RemoteParticipant participant;
  };
  struct PendingText {
    std::shared_ptr<TextStreamReader> reader;
    std::string identity;
  };

  void subscribed(FfiDelivery& delivery, const ::livekit::proto::TrackSubscribed& event);
  void unsubscribed(const std::string& sid);
  void text_opened(FfiDelivery& delivery, const ::livekit::proto::TextStreamOpened& event);
  bool connection_lost();
  void close(std::string reason, std::exception_ptr failure = nullptr);

  FfiClient& client_;
  std::shared_ptr<FfiRoomTracks> tracks_;
  std::mutex mutex_;
  Room::TrackSubscribedHandler track_handler_;
  std::map<std::string, Room::TextStreamHandler> text_handlers_;
  std::deque<PendingTrack> pending_tracks_;
  std::deque<PendingText> pending_texts_;
  std::map<std::string, TrackPublication> publications_;
  std::map<std::string, std::string> participants_;  // identity -> sid
  bool left_ = false;
  bool connection_lost_ = false;
  std::string reason_;
  std::exception_ptr failure_;
  morv_core::AsyncEvent closed_;
};

}  // namespace platform::livekit::internal
