/*
 * Joins, publishes to and leaves a LiveKit room by sending protobuf requests to the core and
 * awaiting the answers that carry the same async id. One object serves as both the room and its
 * local participant. `connect` must succeed before `publish_track`; it takes the room's handles
 * out of the answer, fills the shared `FfiRoomState` and routes the room's events to it. Handlers
 * and the wait for the closing are passed on to that state. `disconnect` and the destructor end in
 * the same handle cleanup, which may run twice.
 */
#include "platform/livekit/internal/ffi_room.hpp"

#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "livekit_ffi/ffi.pb.h"
#include "morv_core/errors.hpp"
#include "platform/livekit/access_token.hpp"
#include "platform/livekit/internal/ffi_calls.hpp"
#include "platform/livekit/internal/ffi_capture_sink.hpp"
#include "platform/livekit/internal/ffi_client.hpp"
#include "platform/livekit/internal/ffi_conversions.hpp"
#include "platform/livekit/internal/ffi_room_state.hpp"
#include "platform/livekit/text_argument.hpp"

namespace platform::livekit::internal {

namespace proto = ::livekit::proto;
using boost::asio::awaitable;

namespace {

class FfiRoom : public Room, public LocalParticipant {
 public:
  explicit FfiRoom(FfiClient& client)
      : client_(client), state_(std::make_shared<FfiRoomState>(client)) {}
  // Dropping the room's handle closes a room still joined.
  ~FfiRoom() override { forget_handles(); }

  awaitable<void> connect(std::string url, morv_core::SecretString token) override {
    require_utf8(url, "url");
    require_utf8(token.reveal(), "token");
    // `room_` is set only once the join has been answered with a result, so a failed `connect` can
    // be tried again on the same object.
    if (room_) {
      throw morv_core::RuntimeError("This LiveKit room is already connected");
    }
    const std::uint64_t id = client_.new_async_id();
    proto::FfiRequest request;
    proto::ConnectRequest& connect = *request.mutable_connect();
    connect.set_url(std::move(url));
    connect.set_token(token.reveal());
    connect.set_request_async_id(id);
    proto::RoomOptions& options = *connect.mutable_options();
    options.set_auto_subscribe(true);
    options.set_adaptive_stream(false);
    options.set_dynacast(false);
    options.set_connect_timeout_ms(kConnectTimeoutMs);
    // The session's retry policy decides about another attempt (with the
    // library's own retries a silent server held a join past 35 s; without,
    // it gives up after about 13 s). The wait is bounded here as well.
    options.set_join_retries(0);
    // The core's connect timeout is 10000 ms and a silent join ends after about 13 s, so the 20 s
    // bound here normally lets LiveKit's own error arrive first.
    std::shared_ptr<FfiDelivery> answer =
        co_await call_async_within(client_, id, request, kJoinDeadlineSeconds);
    const proto::ConnectCallback& joined = answer->event().connect();
    if (!joined.has_result()) {
      // LiveKit quotes a refused token whole.
      throw morv_core::ConnectionError(
          "LiveKit could not join the room: " +
          (joined.has_error() ? without_tokens(joined.error()) : "no reason given"));
    }
    // Taken out of the answer, which would otherwise drop both handles when this coroutine ends.
    room_ = answer->take(joined.result().room().handle().id());
    participant_ = answer->take(joined.result().local_participant().handle().id());
    identity_ = joined.result().local_participant().info().identity();
    // Filled before the route exists, so the first event handled already finds the participants
    // and publications of the join.
    state_->joined(joined.result());
    // The other participants' handles go with the answer: their identities
    // and publications are all this binding reads of them.
    // A strand: on an io_context several threads run, the room's events still
    // reach its state one at a time and in the order LiveKit sent them.
    const boost::asio::any_io_executor caller = co_await boost::asio::this_coro::executor;
    const boost::asio::any_io_executor executor = boost::asio::make_strand(caller);
    // Weak, because the route and messages already posted can outlive this room; a message that
    // comes after the state is gone is dropped.
    std::weak_ptr<FfiRoomState> state = state_;
    std::function<void(FfiMessage)> handle = [state](FfiMessage message) {
      if (std::shared_ptr<FfiRoomState> alive = state.lock()) {
        alive->handle(message);
      }
    };
    auto sink = std::make_shared<FfiPostingSink>(executor, std::move(handle));
    // Only the address is kept, to name the sink to `unroute` later; ownership goes to the client
    // with the move below.
    room_sink_ = sink.get();
    client_.route(FfiRoute::kRoom, room_.id(), std::move(sink));
    // The library holds the room's events until this, so none is missed.
    proto::FfiRequest ready;
    ready.mutable_ready_for_room_event()->set_room_handle(room_.id());
    client_.request(ready);
  }

  awaitable<void> disconnect() override {
    if (!room_ || left_) {
      co_return;
    }
    // Set before the first suspension, so a second `disconnect` or a `publish_track` begun while
    // the answer is awaited sees the room as left.
    left_ = true;
    const bool closed = state_->closed();
    // From here the state ignores closings, so the end that this leave causes does not complete
    // `wait_until_closed`.
    state_->leave();
    if (closed) {
      // Already gone from the server's side: only the handles are left.
      forget_handles();
      co_return;
    }
    const std::uint64_t id = client_.new_async_id();
    proto::FfiRequest request;
    proto::DisconnectRequest& leave = *request.mutable_disconnect();
    leave.set_room_handle(room_.id());
    leave.set_request_async_id(id);
    leave.set_reason(proto::CLIENT_INITIATED);
    // The request names the room by its handle, so the handles are dropped only after the answer;
    // should the call throw, the destructor still drops them.
    co_await call_async(client_, id, request);
    forget_handles();
  }

  LocalParticipant& local_participant() override { return *this; }

  void on(std::string_view event, TrackSubscribedHandler handler) override {
    // One event name is known. Registering again replaces the handler, and tracks kept so far are
    // handed over inside this call.
    if (event != kTrackSubscribed) {
      throw morv_core::ValueError("Unknown room event: " + std::string(event));
    }
    state_->set_track_handler(std::move(handler));
  }

  void register_text_stream_handler(std::string topic, TextStreamHandler handler) override {
    state_->set_text_handler(topic, std::move(handler));
  }

  awaitable<std::string> wait_until_closed() override {
    co_return co_await state_->wait_until_closed();
  }

  std::string identity() const override { return identity_; }

  awaitable<TrackPublication> publish_track(LocalAudioTrack track,
                                            TrackPublishOptions options) override {
    // The arguments and the joined state are checked before any request, so a refused call creates
    // nothing in the core.
    require_utf8(track.name, "track.name");
    if (!participant_ || left_) {
      throw morv_core::RuntimeError("A LiveKit room that is not joined cannot publish");
    }
    if (!track.source) {
      throw morv_core::ValueError("A local audio track needs an audio source");
    }
    proto::FfiRequest make_source;
    proto::NewAudioSourceRequest& source_options = *make_source.mutable_new_audio_source();
    source_options.set_type(proto::AUDIO_SOURCE_NATIVE);
    source_options.set_sample_rate(static_cast<std::uint32_t>(track.source->sample_rate()));
    source_options.set_num_channels(static_cast<std::uint32_t>(track.source->num_channels()));
    source_options.set_queue_size_ms(kSourceQueueMs);
    proto::AudioSourceOptions& processing = *source_options.mutable_options();
    processing.set_echo_cancellation(false);
    processing.set_noise_suppression(false);
    processing.set_auto_gain_control(false);
    // Shared, since the capture sink takes it over at the end; until then a throw drops the source
    // and the local track with the other locals.
    auto source = std::make_shared<OwnedHandle>(
        &client_, client_.request(make_source).new_audio_source().source().handle().id());

    proto::FfiRequest make_track;
    make_track.mutable_create_audio_track()->set_name(track.name);
    make_track.mutable_create_audio_track()->set_source_handle(source->id());
    OwnedHandle local_track(&client_,
                            client_.request(make_track).create_audio_track().track().handle().id());

    const std::uint64_t id = client_.new_async_id();
    proto::FfiRequest request;
    proto::PublishTrackRequest& publish = *request.mutable_publish_track();
    publish.set_local_participant_handle(participant_.id());
    publish.set_track_handle(local_track.id());
    publish.set_request_async_id(id);
    publish.mutable_options()->set_source(proto_source(options.source));
    std::shared_ptr<FfiDelivery> answer = co_await call_async(client_, id, request);
    const proto::PublishTrackCallback& published = answer->event().publish_track();
    if (!published.has_publication()) {
      throw morv_core::RuntimeError(
          "LiveKit could not publish the track '" + track.name +
          "': " + (published.has_error() ? without_tokens(published.error()) : "no reason given"));
    }
    // Both handles are kept until the room's cleanup: without this, `local_track` would drop the
    // handle of the track just published on return.
    published_.push_back(answer->take(published.publication().handle().id()));
    published_.push_back(std::move(local_track));
    // Attached last, so a publish that fails leaves the caller's source without this sink.
    track.source->attach(std::make_shared<FfiCaptureSink>(client_, std::move(source)));
    co_return publication_of(published.publication().info());
  }

 private:
  // Once the room has been left, or is gone, or was never joined.
  void forget_handles() {
    // Unrouting needs the room's id, so it comes before `room_.reset()`. The null check lets a
    // second cleanup, such as the destructor's after `disconnect`, skip it.
    if (room_sink_ != nullptr) {
      client_.unroute(FfiRoute::kRoom, room_.id(), room_sink_);
      room_sink_ = nullptr;
    }
    // What was published goes first, then the participant and the room; the remote tracks' handles
    // go last because the core refers to them until the room is left.
    published_.clear();
    participant_.reset();
    room_.reset();
    state_->drop_remote_tracks();
  }

  FfiClient& client_;
  std::shared_ptr<FfiRoomState> state_;
  // Empty until a join succeeds and again after the cleanup, so its truth value doubles as the
  // joined flag.
  OwnedHandle room_;
  OwnedHandle participant_;
  // Two entries for each published track, the publication's handle and the local track's: three
  // tracks give six.
  std::vector<OwnedHandle> published_;
  std::string identity_;
  const FfiSink* room_sink_ = nullptr;  // while its events are routed
  bool left_ = false;
};

}  // namespace

std::unique_ptr<Room> make_ffi_room() {
  return make_ffi_room(FfiClient::instance());
}

std::unique_ptr<Room> make_ffi_room(FfiClient& client) {
  return std::make_unique<FfiRoom>(client);
}

}  // namespace platform::livekit::internal
