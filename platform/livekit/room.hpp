// The LiveKit room as a session uses it: join, publish the local microphone
// track, take up remote audio tracks and transcription text streams, leave.
//
//   std::unique_ptr<Room> room = make_room();
//   co_await room->connect(url, SecretString(token));
//   auto source = std::make_shared<AudioSource>(16000, 1);
//   TrackPublishOptions options{.source = TrackSource::kMicrophone};  // named first
//   co_await room->local_participant().publish_track(
//       LocalAudioTrack::create_audio_track("input_audio", source), std::move(options));
//   room->on(Room::kTrackSubscribed, [&](auto track, const auto&, const auto&) { /* ... */ });
//   room->register_text_stream_handler("lk.transcription",
//                                      [&](auto reader, auto identity) { /* ... */ });
//   co_await source->capture_frame(frame);
//   co_await room->disconnect();
//
// `Room`, `RemoteTrack`, `AudioStream` and `TextStreamReader` are interfaces:
// `make_room` gives the binding of LiveKit's client core (liblivekit_ffi,
// loaded at run time: internal/ffi_client.hpp), and tests put rooms of their
// own behind them. `connect` returns once the participant has joined, and
// raises ConnectionError with LiveKit's reason when it cannot, within a
// bounded connect time; the binding refuses a URL, token or track name that
// is not UTF-8 with ValueError before any of it reaches the core
// (text_argument.hpp). `disconnect` is safe on a room that never connected
// and on one already left. Subscriptions and text streams that arrive before
// their handler is registered are kept and handed to it when it registers
// (at most 64 of each; text streams by topic; a track unsubscribed meanwhile
// is not). A binding may call the handlers from any thread (the LiveKit
// binding calls them on the executor of the coroutine that connected, or
// inside the registering call): a handler must only hand the work on and
// return. `wait_until_closed` completes when
// the room ends from its side: the server closed it or removed this
// participant, or LiveKit gave up the connection.
//
// Where liblivekit_ffi does not load (LIVEKIT_LIB_PATH, else beside the
// program or on its run path: internal/ffi_library.hpp), `make_room` gives a
// room whose `connect` raises `morv_core::NotImplementedError` with the
// loader's reason, and `livekit_library_loads` is false.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/secret_string.hpp"
#include "platform/livekit/audio_source.hpp"

namespace platform::livekit {

enum class TrackKind { kUnknown, kAudio, kVideo };
enum class TrackSource { kUnknown, kCamera, kMicrophone, kScreenShare, kScreenShareAudio };

struct TrackPublishOptions {
  TrackSource source = TrackSource::kUnknown;
};

// A local track named `name` whose samples are the frames captured into
// `source`.
struct LocalAudioTrack {
  std::string name;
  std::shared_ptr<AudioSource> source;

  static LocalAudioTrack create_audio_track(std::string name, std::shared_ptr<AudioSource> source);
};

struct TrackPublication {
  std::string sid;
  std::string name;
  TrackKind kind = TrackKind::kUnknown;
  TrackSource source = TrackSource::kUnknown;
};

struct RemoteParticipant {
  std::string sid;
  std::string identity;
};

struct AudioFrameEvent {
  AudioFrame frame;
};

// The decoded audio of one remote track, in order; none once the track's
// stream has ended. LiveKit's binding delivers 10 ms frames at 48000 Hz, one
// channel, as LiveKit's SDKs open a stream on a track alone.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual boost::asio::awaitable<std::optional<AudioFrameEvent>> next() = 0;
};

class RemoteTrack {
 public:
  virtual ~RemoteTrack() = default;
  virtual std::string sid() const = 0;
  virtual TrackKind kind() const = 0;
  // The track's audio at the rate and channel count the room delivers; a
  // stream that has ended for a track unsubscribed. A track whose
  // room was left raises RuntimeError "The LiveKit room of track <sid> has
  // been left".
  virtual std::unique_ptr<AudioStream> open_audio_stream() = 0;
};

struct TextStreamInfo {
  std::string id;
  std::string topic;
  // Empty when the sender set none.
  std::map<std::string, std::string> attributes;
};

// One incoming text stream: its chunks in order, none once it has ended.
class TextStreamReader {
 public:
  virtual ~TextStreamReader() = default;
  virtual const TextStreamInfo& info() const = 0;
  virtual boost::asio::awaitable<std::optional<std::string>> next_chunk() = 0;
};

class LocalParticipant {
 public:
  virtual ~LocalParticipant() = default;
  virtual std::string identity() const = 0;
  // Returns once the track is published.
  virtual boost::asio::awaitable<TrackPublication> publish_track(LocalAudioTrack track,
                                                                 TrackPublishOptions options) = 0;
};

class Room {
 public:
  static constexpr std::string_view kTrackSubscribed = "track_subscribed";

  using TrackSubscribedHandler =
      std::function<void(std::shared_ptr<RemoteTrack> track, const TrackPublication& publication,
                         const RemoteParticipant& participant)>;
  using TextStreamHandler = std::function<void(std::shared_ptr<TextStreamReader> reader,
                                               std::string participant_identity)>;

  virtual ~Room() = default;

  virtual boost::asio::awaitable<void> connect(std::string url, morv_core::SecretString token) = 0;
  virtual boost::asio::awaitable<void> disconnect() = 0;
  virtual LocalParticipant& local_participant() = 0;
  // `event` is `kTrackSubscribed`; another name raises `morv_core::ValueError`.
  virtual void on(std::string_view event, TrackSubscribedHandler handler) = 0;
  virtual void register_text_stream_handler(std::string topic, TextStreamHandler handler) = 0;
  // Completes while this participant is in the room only when the room ends
  // from the other side, with LiveKit's reason ("ROOM_DELETED",
  // "PARTICIPANT_REMOVED", ...). It never completes for a room this side
  // leaves with `disconnect`: cancel the wait. Raises the failure that ended
  // the room's connection instead (LiveKit's client core failing).
  virtual boost::asio::awaitable<std::string> wait_until_closed() = 0;
};

using RoomFactory = std::function<std::unique_ptr<Room>()>;

// A room of the binding built into this library (see above).
std::unique_ptr<Room> make_room();
// Whether LiveKit's client core loads in this process (it is loaded, not
// started, on the first call).
bool livekit_library_loads();

}  // namespace platform::livekit
