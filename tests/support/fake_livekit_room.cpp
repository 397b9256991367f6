/*
 * Plays a LiveKit room in process, from a script, and logs what the session under test does in it.
 * The factory makes a FakeRoom for each call; registering a handler starts a thread that hands it
 * the scripted tracks or text streams, which the session then reads through coroutines. What the
 * session does goes into a FakeRoomLog shared by the rooms and the test, guarded by its mutex.
 * Delivery threads work on their own copies of the script and are joined at disconnect or
 * destruction.
 */
#include "tests/support/fake_livekit_room.hpp"

#include <cstdint>
#include <thread>
#include <utility>

#include "morv_core/async_sync.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/task_group.hpp"
#include "platform/livekit/access_token.hpp"

namespace morv_test {

namespace lk = platform::livekit;
using boost::asio::awaitable;

namespace {

class ScriptedAudioStream : public lk::AudioStream {
 public:
  explicit ScriptedAudioStream(std::vector<lk::AudioFrame> frames) : frames_(std::move(frames)) {}
  awaitable<std::optional<lk::AudioFrameEvent>> next() override {
    // Lets the other tracks' tasks run between frames, as network audio would.
    co_await morv_core::yield_now();
    // The position stays at the end, so further calls keep returning nullopt. Two frames give
    // frame 0, frame 1, then nullopt.
    if (next_ == frames_.size()) {
      co_return std::nullopt;
    }
    co_return lk::AudioFrameEvent{frames_[next_++]};
  }

 private:
  std::vector<lk::AudioFrame> frames_;
  std::size_t next_ = 0;
};

class ScriptedTrack : public lk::RemoteTrack {
 public:
  explicit ScriptedTrack(FakeRemoteTrack script) : script_(std::move(script)) {}
  std::string sid() const override { return script_.sid; }
  lk::TrackKind kind() const override { return script_.kind; }
  // Each call makes a new stream with its own copy of the frames, so a track opened twice plays
  // from the start both times.
  std::unique_ptr<lk::AudioStream> open_audio_stream() override {
    return std::make_unique<ScriptedAudioStream>(script_.frames);
  }

 private:
  FakeRemoteTrack script_;
};

class ScriptedTextReader : public lk::TextStreamReader {
 public:
  explicit ScriptedTextReader(FakeTextStream script) : script_(std::move(script)) {
    // The object's address makes the id distinct among readers alive at the same time; a later
    // reader may get the same one again.
    info_.id = "TS_" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    info_.topic = "lk.transcription";
    info_.attributes = script_.attributes;
  }
  const lk::TextStreamInfo& info() const override { return info_; }
  awaitable<std::optional<std::string>> next_chunk() override {
    co_await morv_core::yield_now();
    if (next_ < script_.chunks.size()) {
      co_return script_.chunks[next_++];
    }
    // The scripted chunks are delivered first, so the reader sees a partial text and then the
    // error. Later calls throw again.
    if (script_.failure) {
      throw morv_core::RuntimeError(*script_.failure);
    }
    co_return std::nullopt;
  }

 private:
  FakeTextStream script_;
  lk::TextStreamInfo info_;
  std::size_t next_ = 0;
};

// Acts as both the room and its local participant, so publish_track() writes to the same log as
// the room's calls.
class FakeRoom : public lk::Room, public lk::LocalParticipant {
 public:
  FakeRoom(std::shared_ptr<FakeRoomLog> log, FakeRoomScript script)
      : log_(std::move(log)), script_(std::move(script)) {}
  // Destroying a std::thread that is still joinable ends the program, so the destructor joins even
  // when disconnect() was not called.
  ~FakeRoom() override { join_deliveries(); }

  awaitable<void> connect(std::string url, morv_core::SecretString token) override {
    note("connect " + url);
    {
      // The token is recorded before any refusal, so a test can inspect it after a failed connect.
      // The inner block releases the mutex before the steps that may throw.
      std::lock_guard guard(log_->mutex);
      log_->token_list.push_back(token.reveal());
    }
    if (script_.refuse_connect) {
      throw morv_core::ConnectionError("could not join the room");
    }
    // A server admits only a token signed with its secret.
    morv_core::Json claims =
        lk::verify_hs256(token.reveal(), morv_core::SecretString(script_.api_secret));
    // The identity comes from the token's subject claim, not from a setting in the script, and is
    // empty when the claim is absent.
    identity_ = claims.value("sub", "");
    std::lock_guard guard(log_->mutex);
    log_->last_claims = std::move(claims);
    co_return;
  }

  awaitable<void> disconnect() override {
    // Joining first means "disconnect" is logged only after every delivery handler has returned.
    // The join blocks the calling thread, so a handler must not wait for work that needs that
    // thread.
    join_deliveries();
    note("disconnect");
    co_return;
  }

  lk::LocalParticipant& local_participant() override { return *this; }

  void on(std::string_view event, TrackSubscribedHandler handler) override {
    note("on " + std::string(event));
    if (event != kTrackSubscribed) {
      throw morv_core::ValueError("unknown event");
    }
    // Delivery starts at registration and does not wait for connect(), so the handler may run
    // before on() returns. The thread holds copies of the tracks and the handler and uses nothing
    // of the room. An exception that leaves the handler would end the program. Each registration
    // plays all tracks again.
    deliveries_.emplace_back([tracks = script_.tracks, handler = std::move(handler)] {
      for (const FakeRemoteTrack& track : tracks) {
        // For the participant "agent" the remote participant gets "PA_agent" and "agent".
        handler(std::make_shared<ScriptedTrack>(track),
                lk::TrackPublication{track.sid, "", track.kind, lk::TrackSource::kUnknown},
                lk::RemoteParticipant{"PA_" + track.participant, track.participant});
      }
    });
  }

  void register_text_stream_handler(std::string topic, TextStreamHandler handler) override {
    note("text streams " + topic);
    // Runs on a thread of its own, so texts and tracks arrive in no fixed order relative to each
    // other.
    deliveries_.emplace_back([texts = script_.texts, handler = std::move(handler)] {
      for (const FakeTextStream& text : texts) {
        handler(std::make_shared<ScriptedTextReader>(text), text.identity);
      }
    });
  }

  awaitable<std::string> wait_until_closed() override {
    if (script_.close_reason) {
      note("closed by the server");
      co_return *script_.close_reason;
    }
    // No method here sets this event, so without a scripted reason the wait does not complete by
    // itself.
    co_await never_closed_.wait();
    co_return std::string();
  }

  std::string identity() const override { return identity_; }

  awaitable<lk::TrackPublication> publish_track(lk::LocalAudioTrack track,
                                                lk::TrackPublishOptions options) override {
    note("publish " + track.name +
         (options.source == lk::TrackSource::kMicrophone ? " as microphone" : " as other"));
    if (script_.refuse_publish) {
      throw morv_core::RuntimeError("publication refused");
    }
    // Taken only after note(), which locks the same non-recursive mutex; calling note() under this
    // guard would deadlock. A refused publication leaves the earlier source in the log.
    std::lock_guard guard(log_->mutex);
    log_->published_source = track.source;
    co_return lk::TrackPublication{.sid = "TR_local",
                                   .name = track.name,
                                   .kind = lk::TrackKind::kAudio,
                                   .source = options.source};
  }

 private:
  void note(std::string call) {
    std::lock_guard guard(log_->mutex);
    log_->call_list.push_back(std::move(call));
  }
  void join_deliveries() {
    for (std::thread& delivery : deliveries_) {
      // disconnect() may have joined these threads before the destructor runs, and joining a
      // thread twice throws.
      if (delivery.joinable()) {
        delivery.join();
      }
    }
  }

  std::shared_ptr<FakeRoomLog> log_;
  FakeRoomScript script_;
  std::string identity_;
  std::vector<std::thread> deliveries_;
  morv_core::AsyncEvent never_closed_;
};

}  // namespace

// The log's readers copy under the lock, because the session may be writing from another thread.
std::vector<std::string> FakeRoomLog::calls() const {
  std::lock_guard guard(mutex);
  return call_list;
}

std::vector<std::string> FakeRoomLog::tokens() const {
  std::lock_guard guard(mutex);
  return token_list;
}

morv_core::Json FakeRoomLog::claims() const {
  std::lock_guard guard(mutex);
  return last_claims;
}

// The lock covers only the pointer; the caller then shares the source object with the session.
std::shared_ptr<platform::livekit::AudioSource> FakeRoomLog::source() const {
  std::lock_guard guard(mutex);
  return published_source;
}

FakeRemoteTrack fake_audio_track(std::string sid, std::vector<lk::AudioFrame> frames) {
  FakeRemoteTrack track;
  track.sid = std::move(sid);
  track.frames = std::move(frames);
  return track;
}

// Leaves failure unset, so the stream ends normally unless the test sets it on the result.
FakeTextStream fake_text_stream(std::string identity, std::vector<std::string> chunks,
                                std::map<std::string, std::string> attributes) {
  FakeTextStream stream;
  stream.identity = std::move(identity);
  stream.chunks = std::move(chunks);
  stream.attributes = std::move(attributes);
  return stream;
}

// The rooms share one log but each gets its own copy of the script, so a session that reconnects
// sees the whole script again and both connects appear in one call list.
platform::livekit::RoomFactory fake_livekit_rooms(std::shared_ptr<FakeRoomLog> log,
                                                  FakeRoomScript script) {
  return [log, script]() -> std::unique_ptr<lk::Room> {
    return std::make_unique<FakeRoom>(log, script);
  };
}

}  // namespace morv_test
