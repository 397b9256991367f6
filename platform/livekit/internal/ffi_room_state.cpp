/*
 * Turns the events of one room into participant and publication tables, handler calls and a single
 * closing. `mutex_` guards the tables, handlers, queues and flags; handlers are copied out and
 * called after it is released, so they may register further handlers without deadlock.
 * Subscriptions and text streams that find no handler wait in bounded queues, which the setters
 * drain. The first closing wins and wakes `wait_until_closed`, unless `leave` came before it.
 */
#include "platform/livekit/internal/ffi_room_state.hpp"

#include <utility>

#include "livekit_ffi/ffi.pb.h"
#include "platform/livekit/internal/ffi_conversions.hpp"
#include "platform/livekit/internal/ffi_remote_track.hpp"
#include "platform/livekit/internal/ffi_text_reader.hpp"

namespace platform::livekit::internal {

namespace proto = ::livekit::proto;
using boost::asio::awaitable;

void FfiRoomState::handle(const FfiMessage& message) {
  // Tested first: a failure closes the room with an empty reason, and `delivery` is not read for
  // it.
  if (message.failure) {
    close({}, message.failure);
    return;
  }
  if (message.ends_route()) {
    return;
  }
  const proto::RoomEvent& event = message.delivery->event().room_event();
  switch (event.message_case()) {
    case proto::RoomEvent::kTrackSubscribed:
      subscribed(*message.delivery, event.track_subscribed());
      break;
    case proto::RoomEvent::kTrackUnsubscribed:
      unsubscribed(event.track_unsubscribed().track_sid());
      break;
    case proto::RoomEvent::kTextStreamOpened:
      text_opened(*message.delivery, event.text_stream_opened());
      break;
    case proto::RoomEvent::kTrackPublished: {
      std::lock_guard guard(mutex_);
      const auto& info = event.track_published().publication().info();
      // `subscribed` looks the track up here to learn its source; a repeated sid overwrites its
      // entry.
      publications_[info.sid()] = publication_of(info);
      break;
    }
    case proto::RoomEvent::kParticipantConnected: {
      std::lock_guard guard(mutex_);
      const auto& info = event.participant_connected().info().info();
      participants_[info.identity()] = info.sid();
      break;
    }
    case proto::RoomEvent::kDisconnected:
      close(proto::DisconnectReason_Name(event.disconnected().reason()));
      break;
    case proto::RoomEvent::kConnectionStateChanged:
      // LiveKit's reason follows in the disconnected event; the state alone
      // names none.
      if (event.connection_state_changed().state() == proto::CONN_DISCONNECTED) {
        std::lock_guard guard(mutex_);
        // Only noted: if no disconnected event comes before the end of the events, `kEos` turns
        // this into "CONNECTION_LOST".
        connection_lost_ = true;
      }
      break;
    case proto::RoomEvent::kEos:
      // After a disconnected event this changes nothing, as `close` keeps the first reason.
      close(connection_lost() ? "CONNECTION_LOST" : "ROOM_CLOSED");
      break;
    default:
      break;
  }
}

void FfiRoomState::joined(const proto::ConnectCallback::Result& result) {
  std::lock_guard guard(mutex_);
  for (const auto& participant : result.participants()) {
    participants_[participant.participant().info().identity()] =
        participant.participant().info().sid();
    for (const auto& publication : participant.publications()) {
      publications_[publication.info().sid()] = publication_of(publication.info());
    }
  }
}

void FfiRoomState::set_track_handler(Room::TrackSubscribedHandler handler) {
  std::deque<PendingTrack> pending;
  {
    std::lock_guard guard(mutex_);
    // Handler set and queue emptied in one locked step: a track arriving meanwhile is either in
    // `pending` or finds the handler, so it is handed over once.
    track_handler_ = handler;
    pending.swap(pending_tracks_);
  }
  for (PendingTrack& track : pending) {
    handler(std::move(track.track), track.publication, track.participant);
  }
}

void FfiRoomState::set_text_handler(const std::string& topic, Room::TextStreamHandler handler) {
  std::vector<PendingText> pending;
  {
    std::lock_guard guard(mutex_);
    text_handlers_[topic] = handler;
    // Takes only this topic's streams, in arrival order: with topics a, b, a waiting, registering
    // a hands over the first and third and leaves b queued.
    for (auto it = pending_texts_.begin(); it != pending_texts_.end();) {
      if (it->reader->info().topic == topic) {
        pending.push_back(std::move(*it));
        it = pending_texts_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (PendingText& text : pending) {
    handler(std::move(text.reader), std::move(text.identity));
  }
}

void FfiRoomState::leave() {
  std::lock_guard guard(mutex_);
  left_ = true;
}

awaitable<std::string> FfiRoomState::wait_until_closed() {
  // Waited for without the lock, which `close` needs to store the reason.
  co_await closed_.wait();
  std::lock_guard guard(mutex_);
  if (failure_) {
    std::rethrow_exception(failure_);
  }
  co_return reason_;
}

void FfiRoomState::subscribed(FfiDelivery& delivery, const proto::TrackSubscribed& event) {
  const proto::TrackInfo& info = event.track().info();
  OwnedHandle handle = delivery.take(event.track().handle().id());
  auto track = std::make_shared<FfiRemoteTrack>(client_, handle.id(), tracks_, info);
  // Kept before the handler can run, since the handler may open an audio stream at once and
  // `open_stream` gives none for a track the table does not hold. The id was read above, before
  // this move.
  tracks_->keep(info.sid(), std::move(handle));
  Room::TrackSubscribedHandler handler;
  PendingTrack pending{std::move(track), {}, {}};
  {
    std::lock_guard guard(mutex_);
    const auto known = publications_.find(info.sid());
    // An unknown publication is rebuilt from the track's own info with its source unknown; an
    // unknown participant gets an empty sid but keeps its identity.
    pending.publication = known != publications_.end()
                              ? known->second
                              : TrackPublication{info.sid(), info.name(), kind_of(info.kind()),
                                                 TrackSource::kUnknown};
    const auto participant = participants_.find(event.participant_identity());
    pending.participant =
        RemoteParticipant{participant != participants_.end() ? participant->second : "",
                          event.participant_identity()};
    if (!track_handler_) {
      // With 64 tracks waiting, the 65th pushes out the oldest, so the queue stays at 64.
      if (pending_tracks_.size() == kMaxPending) {
        pending_tracks_.pop_front();
      }
      pending_tracks_.push_back(std::move(pending));
      return;
    }
    handler = track_handler_;
  }
  handler(std::move(pending.track), pending.publication, pending.participant);
}

void FfiRoomState::unsubscribed(const std::string& sid) {
  // The table has its own mutex, so the streams are ended before `mutex_` is taken.
  tracks_->unsubscribed(sid);
  // Not handed on later either.
  std::lock_guard guard(mutex_);
  std::erase_if(pending_tracks_,
                [&](const PendingTrack& pending) { return pending.track->sid() == sid; });
}

void FfiRoomState::text_opened(FfiDelivery& delivery, const proto::TextStreamOpened& event) {
  auto reader = std::make_shared<FfiTextReader>(
      client_, delivery.take(event.reader().handle().id()), event.reader().info());
  Room::TextStreamHandler handler;
  {
    std::lock_guard guard(mutex_);
    const auto it = text_handlers_.find(reader->info().topic);
    if (it == text_handlers_.end()) {
      // The limit covers all topics together, so streams of one topic without a handler can push
      // out another topic's.
      if (pending_texts_.size() == kMaxPending) {
        pending_texts_.pop_front();
      }
      pending_texts_.push_back(PendingText{std::move(reader), event.participant_identity()});
      return;
    }
    handler = it->second;
  }
  handler(std::move(reader), event.participant_identity());
}

bool FfiRoomState::connection_lost() {
  std::lock_guard guard(mutex_);
  return connection_lost_;
}

void FfiRoomState::close(std::string reason, std::exception_ptr failure) {
  {
    std::lock_guard guard(mutex_);
    // After `leave` nothing closes the room, and a later closing cannot replace the stored reason
    // or failure.
    if (left_ || closed_.is_set()) {
      return;
    }
    reason_ = std::move(reason);
    failure_ = std::move(failure);
  }
  // Set once the reason and failure are stored, so a woken waiter finds them, and outside the lock
  // it takes to read them.
  closed_.set();
}

}  // namespace platform::livekit::internal
