#include "platform/livekit/internal/ffi_room.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "livekit_ffi/ffi.pb.h"
#include "morv_core/async_sync.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/task_group.hpp"
#include "platform/livekit/access_token.hpp"
#include "platform/livekit/internal/ffi_client.hpp"

namespace platform::livekit::internal {

namespace proto = ::livekit::proto;
using boost::asio::awaitable;

namespace {

// Kept for a handler not registered yet, per kind.
constexpr std::size_t kMaxPending = 64;
// A frame claiming more samples than this is refused (10 ms frames hold 480
// per channel at 48 kHz).
constexpr std::uint64_t kMaxFrameSamples = 1 << 20;

// Sends `request` (its request_async_id already `id`) and waits for its
// callback; `keep_alive` is held until the callback comes.
awaitable<std::shared_ptr<FfiDelivery>> call_async(FfiClient& client, std::uint64_t id,
                                                   const proto::FfiRequest& request,
                                                   std::shared_ptr<const void> keep_alive = {}) {
  std::shared_ptr<FfiMailbox> mailbox = client.expect_async(id, std::move(keep_alive));
  try {
    client.request(request);
  } catch (...) {
    client.forget_async(id);
    throw;
  }
  FfiMessage message = co_await mailbox->next();
  message.event();  // raises the failure of a panic
  co_return std::move(message.delivery);
}

// The same, given up after `seconds`: its late answer is dropped with its
// handles (a room dropped so is closed by the library).
awaitable<std::shared_ptr<FfiDelivery>> call_async_within(FfiClient& client, std::uint64_t id,
                                                          const proto::FfiRequest& request,
                                                          double seconds) {
  using namespace boost::asio::experimental::awaitable_operators;
  auto answer = call_async(client, id, request);
  auto deadline = morv_core::sleep_for(seconds);
  auto first = co_await (std::move(answer) || std::move(deadline));
  if (first.index() == 1) {
    client.forget_async(id);
    throw morv_core::ConnectionError("LiveKit did not join the room within " +
                                     std::to_string(static_cast<int>(seconds)) + " seconds");
  }
  co_return std::get<0>(std::move(first));
}

TrackKind kind_of(proto::TrackKind kind) {
  switch (kind) {
    case proto::KIND_AUDIO:
      return TrackKind::kAudio;
    case proto::KIND_VIDEO:
      return TrackKind::kVideo;
    default:
      return TrackKind::kUnknown;
  }
}

// Ours and the library's, side by side.
constexpr std::pair<TrackSource, proto::TrackSource> kSources[] = {
    {TrackSource::kCamera, proto::SOURCE_CAMERA},
    {TrackSource::kMicrophone, proto::SOURCE_MICROPHONE},
    {TrackSource::kScreenShare, proto::SOURCE_SCREENSHARE},
    {TrackSource::kScreenShareAudio, proto::SOURCE_SCREENSHARE_AUDIO},
};

TrackSource source_of(proto::TrackSource source) {
  for (const auto& [ours, theirs] : kSources) {
    if (theirs == source) {
      return ours;
    }
  }
  return TrackSource::kUnknown;
}

proto::TrackSource proto_source(TrackSource source) {
  for (const auto& [ours, theirs] : kSources) {
    if (ours == source) {
      return theirs;
    }
  }
  return proto::SOURCE_UNKNOWN;
}

TrackPublication publication_of(const proto::TrackPublicationInfo& info) {
  return TrackPublication{info.sid(), info.name(), kind_of(info.kind()), source_of(info.source())};
}

// The handles of the remote tracks subscribed in one room. LiveKit's core
// refers to a subscribed track's handle until the room is left, even past the
// track's unsubscription: a handle the client dropped before draws "Attempted
// to drop unknown FFI handle" from it. So a handle stays here, whatever became
// of the track's object and its streams, and goes once the room has been
// left: a room keeps one handle (an id and the track's sid) for every track
// subscribed while it lives, and one a participant publishes again is another.
class RemoteTrackHandles {
 public:
  void keep(const std::string& sid, OwnedHandle handle) {
    std::lock_guard guard(mutex_);
    if (!left_) {
      const std::uint64_t id = handle.id();
      handles_.emplace(id, Kept{sid, std::move(handle)});
    }
    // Else the handle goes now: the room is already gone.
  }

  // The track `sid` is no longer subscribed: no stream opens on it.
  void unsubscribed(const std::string& sid) {
    std::lock_guard guard(mutex_);
    for (auto& entry : handles_) {
      if (entry.second.sid == sid) {
        entry.second.subscribed = false;
      }
    }
  }

  // Runs `use` with the handle `id` of the track `sid` held: a leave on
  // another thread does not drop it meanwhile. Raises RuntimeError once
  // the room has been left; gives `std::nullopt` for a track unsubscribed.
  template <typename Use>
  auto with_kept(std::uint64_t id, const std::string& sid, Use use)
      -> std::optional<decltype(use(id))> {
    std::lock_guard guard(mutex_);
    if (left_) {
      throw morv_core::RuntimeError("The LiveKit room of track " + sid + " has been left");
    }
    const auto kept = handles_.find(id);
    if (kept == handles_.end() || !kept->second.subscribed) {
      return std::nullopt;
    }
    return use(id);
  }

  void drop_after_leaving() {
    std::map<std::uint64_t, Kept> handles;
    {
      std::lock_guard guard(mutex_);
      left_ = true;
      handles.swap(handles_);
    }
  }

 private:
  struct Kept {
    std::string sid;
    OwnedHandle handle;
    bool subscribed = true;
  };

  std::mutex mutex_;
  std::map<std::uint64_t, Kept> handles_;
  bool left_ = false;
};

class FfiAudioStream : public AudioStream {
 public:
  FfiAudioStream(FfiClient& client, OwnedHandle stream, std::shared_ptr<FfiMailbox> mailbox)
      : client_(client),
        stream_id_(stream.id()),
        stream_(std::move(stream)),
        mailbox_(std::move(mailbox)) {}
  ~FfiAudioStream() override { client_.unroute(FfiRoute::kAudioStream, stream_id_); }

  awaitable<std::optional<AudioFrameEvent>> next() override {
    while (!ended_) {
      FfiMessage message = co_await mailbox_->next();
      const proto::AudioStreamEvent& event = message.event().audio_stream_event();
      if (event.has_eos()) {
        ended_ = true;
        break;
      }
      if (!event.has_frame_received()) {
        continue;
      }
      const proto::OwnedAudioFrameBuffer& frame = event.frame_received().frame();
      // The samples live in the frame's buffer until its handle is dropped.
      OwnedHandle buffer = message.delivery->take(frame.handle().id());
      const proto::AudioFrameBufferInfo& info = frame.info();
      const std::uint64_t samples =
          static_cast<std::uint64_t>(info.samples_per_channel()) * info.num_channels();
      if (samples > kMaxFrameSamples || (samples > 0 && info.data_ptr() == 0)) {
        throw morv_core::RuntimeError("LiveKit delivered an audio frame of " +
                                      std::to_string(samples) + " samples, beyond what is read");
      }
      AudioFrame out;
      out.data.resize(samples * 2);
      if (samples > 0) {
        std::memcpy(out.data.data(), reinterpret_cast<const void*>(info.data_ptr()), samples * 2);
      }
      out.sample_rate = static_cast<int>(info.sample_rate());
      out.num_channels = static_cast<int>(info.num_channels());
      out.samples_per_channel = static_cast<int>(info.samples_per_channel());
      co_return AudioFrameEvent{std::move(out)};
    }
    co_return std::nullopt;
  }

 private:
  FfiClient& client_;
  std::uint64_t stream_id_;
  OwnedHandle stream_;
  std::shared_ptr<FfiMailbox> mailbox_;
  bool ended_ = false;
};

// The stream of a track no longer subscribed: it has ended.
class EndedAudioStream : public AudioStream {
 public:
  awaitable<std::optional<AudioFrameEvent>> next() override { co_return std::nullopt; }
};

class FfiRemoteTrack : public RemoteTrack {
 public:
  // `track` is one of `room_tracks`, which keep it until the room is left.
  FfiRemoteTrack(FfiClient& client, std::uint64_t track,
                 std::shared_ptr<RemoteTrackHandles> room_tracks, const proto::TrackInfo& info)
      : client_(client),
        track_(track),
        room_tracks_(std::move(room_tracks)),
        sid_(info.sid()),
        kind_(kind_of(info.kind())) {}

  std::string sid() const override { return sid_; }
  TrackKind kind() const override { return kind_; }

  std::unique_ptr<AudioStream> open_audio_stream() override {
    // The stream's first frames can come before the answer is read.
    FfiClient::RouteWindow window(client_, FfiRoute::kAudioStream);
    // Asked with the handle held: a leave on another thread waits.
    std::optional<proto::FfiResponse> response =
        room_tracks_->with_kept(track_, sid_, [this](std::uint64_t track) {
          proto::FfiRequest request;
          proto::NewAudioStreamRequest& open = *request.mutable_new_audio_stream();
          open.set_track_handle(track);
          open.set_type(proto::AUDIO_STREAM_NATIVE);
          open.set_sample_rate(kRemoteAudioSampleRate);
          open.set_num_channels(kRemoteAudioChannels);
          return client_.request(request);
        });
    if (!response) {
      return std::make_unique<EndedAudioStream>();
    }
    OwnedHandle stream(&client_, response->new_audio_stream().stream().handle().id());
    if (!stream) {
      throw morv_core::RuntimeError("LiveKit opened no audio stream on track " + sid_);
    }
    auto mailbox = std::make_shared<FfiMailbox>();
    client_.route(FfiRoute::kAudioStream, stream.id(), mailbox);
    return std::make_unique<FfiAudioStream>(client_, std::move(stream), std::move(mailbox));
  }

 private:
  FfiClient& client_;
  std::uint64_t track_;
  std::shared_ptr<RemoteTrackHandles> room_tracks_;
  std::string sid_;
  TrackKind kind_;
};

class FfiTextReader : public TextStreamReader {
 public:
  FfiTextReader(FfiClient& client, OwnedHandle reader, const proto::TextStreamInfo& info)
      : client_(client), reader_id_(reader.id()), reader_(std::move(reader)) {
    info_.id = info.stream_id();
    info_.topic = info.topic();
    info_.attributes.insert(info.attributes().begin(), info.attributes().end());
  }
  ~FfiTextReader() override {
    if (mailbox_) {
      client_.unroute(FfiRoute::kTextReader, reader_id_);
    }
  }

  const TextStreamInfo& info() const override { return info_; }

  awaitable<std::optional<std::string>> next_chunk() override {
    if (!mailbox_) {
      start_reading();
    }
    while (!ended_) {
      FfiMessage message = co_await mailbox_->next();
      const proto::TextStreamReaderEvent& event = message.event().text_stream_reader_event();
      if (event.has_chunk_received()) {
        co_return event.chunk_received().content();
      }
      if (event.has_eos()) {
        ended_ = true;
        if (event.eos().has_error()) {
          throw morv_core::RuntimeError("The LiveKit text stream " + info_.id +
                                        " failed: " + event.eos().error().description());
        }
      }
    }
    co_return std::nullopt;
  }

 private:
  void start_reading() {
    // Routed before the request, which starts the chunks.
    auto mailbox = std::make_shared<FfiMailbox>();
    client_.route(FfiRoute::kTextReader, reader_id_, mailbox);
    mailbox_ = std::move(mailbox);
    proto::FfiRequest request;
    request.mutable_text_read_incremental()->set_reader_handle(reader_id_);
    client_.request(request);
    // The request took the reader over: it is not ours to drop any more.
    reader_.release();
  }

  FfiClient& client_;
  std::uint64_t reader_id_;
  OwnedHandle reader_;
  TextStreamInfo info_;
  std::shared_ptr<FfiMailbox> mailbox_;
  bool ended_ = false;
};

// Hands each captured frame to the library's audio source.
class FfiCaptureSink : public AudioFrameSink {
 public:
  FfiCaptureSink(FfiClient& client, std::shared_ptr<OwnedHandle> source)
      : client_(client), source_(std::move(source)) {}

  awaitable<void> capture(std::shared_ptr<const std::string> data, int sample_rate,
                          int num_channels, int samples_per_channel) override {
    const std::uint64_t id = client_.new_async_id();
    proto::FfiRequest request;
    proto::CaptureAudioFrameRequest& capture = *request.mutable_capture_audio_frame();
    capture.set_source_handle(source_->id());
    capture.set_request_async_id(id);
    proto::AudioFrameBufferInfo& buffer = *capture.mutable_buffer();
    buffer.set_data_ptr(reinterpret_cast<std::uintptr_t>(data->data()));
    buffer.set_num_channels(static_cast<std::uint32_t>(num_channels));
    buffer.set_sample_rate(static_cast<std::uint32_t>(sample_rate));
    buffer.set_samples_per_channel(static_cast<std::uint32_t>(samples_per_channel));
    // The library may read the samples until its callback: the buffer is
    // kept until then, even when this capture is cancelled.
    std::shared_ptr<FfiDelivery> answer = co_await call_async(client_, id, request, data);
    const proto::CaptureAudioFrameCallback& done = answer->event().capture_audio_frame();
    if (done.has_error()) {
      throw morv_core::RuntimeError("LiveKit did not take the audio frame: " + done.error());
    }
  }

 private:
  FfiClient& client_;
  std::shared_ptr<OwnedHandle> source_;
};

// What the room's events change; lives on the connecting executor, shared
// with the posting sink (weakly) and the room.
class RoomState {
 public:
  explicit RoomState(FfiClient& client) : client_(client) {}

  void handle(const FfiMessage& message) {
    if (message.failure) {
      close({}, message.failure);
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
        // LiveKit's reason follows in the disconnected event; the state
        // alone names none.
        if (event.connection_state_changed().state() == proto::CONN_DISCONNECTED) {
          std::lock_guard guard(mutex_);
          connection_lost_ = true;
        }
        break;
      case proto::RoomEvent::kEos:
        close(connection_lost() ? "CONNECTION_LOST" : "ROOM_CLOSED");
        break;
      default:
        break;
    }
  }

  void joined(const proto::ConnectCallback::Result& result) {
    std::lock_guard guard(mutex_);
    for (const auto& participant : result.participants()) {
      participants_[participant.participant().info().identity()] =
          participant.participant().info().sid();
      for (const auto& publication : participant.publications()) {
        publications_[publication.info().sid()] = publication_of(publication.info());
      }
    }
  }

  void set_track_handler(Room::TrackSubscribedHandler handler) {
    std::deque<PendingTrack> pending;
    {
      std::lock_guard guard(mutex_);
      track_handler_ = handler;
      pending.swap(pending_tracks_);
    }
    for (PendingTrack& track : pending) {
      handler(std::move(track.track), track.publication, track.participant);
    }
  }

  void set_text_handler(const std::string& topic, Room::TextStreamHandler handler) {
    std::vector<PendingText> pending;
    {
      std::lock_guard guard(mutex_);
      text_handlers_[topic] = handler;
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

  // Leaving from this side is no closing.
  void leave() {
    std::lock_guard guard(mutex_);
    left_ = true;
  }

  bool closed() const { return closed_.is_set(); }

  // Once the room has been left (or is gone).
  void drop_remote_tracks() { remote_tracks_->drop_after_leaving(); }

  awaitable<std::string> wait_until_closed() {
    co_await closed_.wait();
    std::lock_guard guard(mutex_);
    if (failure_) {
      std::rethrow_exception(failure_);
    }
    co_return reason_;
  }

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

  void subscribed(FfiDelivery& delivery, const proto::TrackSubscribed& event) {
    const proto::TrackInfo& info = event.track().info();
    OwnedHandle handle = delivery.take(event.track().handle().id());
    auto track = std::make_shared<FfiRemoteTrack>(client_, handle.id(), remote_tracks_, info);
    remote_tracks_->keep(info.sid(), std::move(handle));
    Room::TrackSubscribedHandler handler;
    PendingTrack pending{std::move(track), {}, {}};
    {
      std::lock_guard guard(mutex_);
      const auto known = publications_.find(info.sid());
      pending.publication = known != publications_.end()
                                ? known->second
                                : TrackPublication{info.sid(), info.name(), kind_of(info.kind()),
                                                   TrackSource::kUnknown};
      const auto participant = participants_.find(event.participant_identity());
      pending.participant =
          RemoteParticipant{participant != participants_.end() ? participant->second : "",
                            event.participant_identity()};
      if (!track_handler_) {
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

  void unsubscribed(const std::string& sid) {
    remote_tracks_->unsubscribed(sid);
    // Not handed on later either.
    std::lock_guard guard(mutex_);
    std::erase_if(pending_tracks_,
                  [&](const PendingTrack& pending) { return pending.track->sid() == sid; });
  }

  void text_opened(FfiDelivery& delivery, const proto::TextStreamOpened& event) {
    auto reader = std::make_shared<FfiTextReader>(
        client_, delivery.take(event.reader().handle().id()), event.reader().info());
    Room::TextStreamHandler handler;
    {
      std::lock_guard guard(mutex_);
      const auto it = text_handlers_.find(reader->info().topic);
      if (it == text_handlers_.end()) {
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

  bool connection_lost() {
    std::lock_guard guard(mutex_);
    return connection_lost_;
  }

  void close(std::string reason, std::exception_ptr failure = nullptr) {
    {
      std::lock_guard guard(mutex_);
      if (left_ || closed_.is_set()) {
        return;
      }
      reason_ = std::move(reason);
      failure_ = std::move(failure);
    }
    closed_.set();
  }

  FfiClient& client_;
  std::shared_ptr<RemoteTrackHandles> remote_tracks_ = std::make_shared<RemoteTrackHandles>();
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

class FfiRoom : public Room, public LocalParticipant {
 public:
  explicit FfiRoom(FfiClient& client)
      : client_(client), state_(std::make_shared<RoomState>(client)) {}
  // Dropping the room's handle closes a room still joined.
  ~FfiRoom() override { forget_handles(); }

  awaitable<void> connect(std::string url, morv_core::SecretString token) override {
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
    std::shared_ptr<FfiDelivery> answer =
        co_await call_async_within(client_, id, request, kJoinDeadlineSeconds);
    const proto::ConnectCallback& joined = answer->event().connect();
    if (!joined.has_result()) {
      // LiveKit quotes a refused token whole.
      throw morv_core::ConnectionError(
          "LiveKit could not join the room: " +
          (joined.has_error() ? without_tokens(joined.error()) : "no reason given"));
    }
    room_ = answer->take(joined.result().room().handle().id());
    participant_ = answer->take(joined.result().local_participant().handle().id());
    identity_ = joined.result().local_participant().info().identity();
    state_->joined(joined.result());
    // The other participants' handles go with the answer: their identities
    // and publications are all this binding reads of them.
    // A strand: on an io_context several threads run, the room's events still
    // reach its state one at a time and in the order LiveKit sent them.
    const boost::asio::any_io_executor caller = co_await boost::asio::this_coro::executor;
    const boost::asio::any_io_executor executor = boost::asio::make_strand(caller);
    std::weak_ptr<RoomState> state = state_;
    std::function<void(FfiMessage)> handle = [state](FfiMessage message) {
      if (std::shared_ptr<RoomState> alive = state.lock()) {
        alive->handle(message);
      }
    };
    auto sink = std::make_shared<FfiPostingSink>(executor, std::move(handle));
    client_.route(FfiRoute::kRoom, room_.id(), std::move(sink));
    routed_ = true;
    // The library holds the room's events until this, so none is missed.
    proto::FfiRequest ready;
    ready.mutable_ready_for_room_event()->set_room_handle(room_.id());
    client_.request(ready);
  }

  awaitable<void> disconnect() override {
    if (!room_ || left_) {
      co_return;
    }
    left_ = true;
    const bool closed = state_->closed();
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
    co_await call_async(client_, id, request);
    forget_handles();
  }

  LocalParticipant& local_participant() override { return *this; }

  void on(std::string_view event, TrackSubscribedHandler handler) override {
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
          "': " + (published.has_error() ? published.error() : "no reason given"));
    }
    published_.push_back(answer->take(published.publication().handle().id()));
    published_.push_back(std::move(local_track));
    track.source->attach(std::make_shared<FfiCaptureSink>(client_, std::move(source)));
    co_return publication_of(published.publication().info());
  }

 private:
  // Once the room has been left, or is gone, or was never joined.
  void forget_handles() {
    if (routed_) {
      client_.unroute(FfiRoute::kRoom, room_.id());
      routed_ = false;
    }
    published_.clear();
    participant_.reset();
    room_.reset();
    state_->drop_remote_tracks();
  }

  FfiClient& client_;
  std::shared_ptr<RoomState> state_;
  OwnedHandle room_;
  OwnedHandle participant_;
  std::vector<OwnedHandle> published_;
  std::string identity_;
  bool routed_ = false;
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
