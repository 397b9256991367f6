// The dispatcher and the room over a fake client core: events serialized
// with the generated messages are fed to the callback entry point from
// threads of their own, as the library calls it, and requests are answered
// by a fake `livekit_ffi_request` that counts every handle dropped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "livekit_ffi/ffi.pb.h"
#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/task_group.hpp"
#include "platform/livekit/access_token.hpp"
#include "platform/livekit/internal/ffi_client.hpp"
#include "platform/livekit/internal/ffi_room.hpp"
#include "tests/support/run.hpp"

namespace platform::livekit::internal {
namespace {

namespace proto = ::livekit::proto;
using boost::asio::awaitable;

// Response buffers get handles from here up, while the handles the tests hand out stay far below.
// That split lets dropped() tell the two apart by number alone.
constexpr std::uint64_t kFirstResponse = 1'000'000;

// The library's side of the ABI.
struct FakeCore {
  // Guards the request list, the drop counts, the journal and the response buffers, as requests
  // and drops may come from different threads. `answer` is called without it.
  std::mutex mutex;
  std::vector<proto::FfiRequest> requests;
  // Counts per handle instead of a set, so a handle dropped twice shows up as 2.
  std::map<std::uint64_t, int> drops;
  // "request <field>" and "drop <handle>" (response buffers left out), in order.
  std::vector<std::string> journal;
  // Owns the bytes each response pointer refers to until its handle is dropped. A std::map does
  // not move its entries on insertion, so earlier pointers stay valid while further requests are
  // answered.
  std::map<std::uint64_t, std::string> responses;
  std::uint64_t next_response = kFirstResponse;
  // When left empty, a request is answered with an empty response.
  std::function<proto::FfiResponse(const proto::FfiRequest&)> answer;
  // Atomic because it is raised before the lock is taken, possibly by several feeding threads at
  // once.
  std::atomic<int> drops_inside_callback{0};

  std::vector<proto::FfiRequest::MessageCase> request_kinds() {
    std::lock_guard guard(mutex);
    std::vector<proto::FfiRequest::MessageCase> kinds;
    for (const auto& request : requests) {
      kinds.push_back(request.message_case());
    }
    return kinds;
  }
  // Returns just the handles a test gave out. Response buffers are left out; that they were all
  // dropped can be read from `responses` being empty.
  std::map<std::uint64_t, int> dropped() {
    std::lock_guard guard(mutex);
    std::map<std::uint64_t, int> handles;
    for (const auto& [handle, count] : drops) {
      if (handle < kFirstResponse) {
        handles[handle] = count;
      }
    }
    return handles;
  }
};

// The client takes plain function pointers, which cannot capture anything, so the two fake entry
// points reach the current test's core through this pointer.
FakeCore* g_core = nullptr;
// True just on the thread that is inside the callback right now. Being thread-local, it does not
// blame a drop made at the same moment by the session's thread.
thread_local bool t_feeding = false;

// Answers first and records afterwards, so events fed by `answer` reach the client before the
// request appears in the journal. The returned handle owns the response bytes, and the caller must
// drop it once it has read them.
std::uint64_t fake_request(const std::uint8_t* data, std::size_t len, const std::uint8_t** res_ptr,
                           std::size_t* res_len) {
  proto::FfiRequest request;
  // The partial form accepts messages whose required fields are unset, so a test need fill in no
  // more than what it looks at.
  EXPECT_TRUE(request.ParsePartialFromArray(data, static_cast<int>(len)));
  // Answered outside the lock: an answer may feed events meanwhile.
  proto::FfiResponse response = g_core->answer ? g_core->answer(request) : proto::FfiResponse{};
  std::lock_guard guard(g_core->mutex);
  g_core->requests.push_back(request);
  // The case of a oneof equals the number of its field, which gives the name for the journal, such
  // as "request connect" or "request disconnect". The request must have a case set, as number 0
  // belongs to no field.
  g_core->journal.push_back(
      "request " +
      proto::FfiRequest::descriptor()->FindFieldByNumber(request.message_case())->name());
  const std::uint64_t handle = g_core->next_response++;
  // Binds to the string inside the map and not to a temporary: the pointer handed out has to
  // outlive this function.
  std::string& bytes = g_core->responses[handle] = response.SerializePartialAsString();
  *res_ptr = reinterpret_cast<const std::uint8_t*>(bytes.data());
  *res_len = bytes.size();
  return handle;
}

// Reports success even for a handle dropped before; a repeated drop is found through the counts
// and not through the result.
bool fake_drop(std::uint64_t handle) {
  if (t_feeding) {
    ++g_core->drops_inside_callback;
  }
  std::lock_guard guard(g_core->mutex);
  ++g_core->drops[handle];
  // Nothing erased means the handle was no live response buffer, so it is one the tests follow and
  // belongs in the journal.
  if (g_core->responses.erase(handle) == 0) {
    g_core->journal.push_back("drop " + std::to_string(handle));
  }
  return true;
}

// Calls the callback on this thread, as one of the library's threads would.
void feed(FfiClient& client, const proto::FfiEvent& event) {
  // The bytes live just for this call, so whatever the client wants to keep of an event must be
  // parsed or copied before on_event returns.
  const std::string bytes = event.SerializePartialAsString();
  t_feeding = true;
  client.on_event(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  t_feeding = false;
}

// Joins before returning, so the event has been handed over when the next line runs, yet it came
// from a foreign thread. The session may still need turns of its loop before it sees the effect.
void feed_from_thread(FfiClient& client, const proto::FfiEvent& event) {
  std::thread([&] { feed(client, event); }).join();
}

class FfiDispatcher : public ::testing::Test {
 protected:
  // The core is a member, so it already exists when the body publishes its address; the destructor
  // body clears the address before the members go.
  FfiDispatcher() { g_core = &core; }
  ~FfiDispatcher() override { g_core = nullptr; }

  FakeCore core;
  // Declared after the core and therefore destroyed before it.
  FfiClient client{FfiClient::Api{&fake_request, &fake_drop}};
};

proto::FfiEvent capture_done(std::uint64_t async_id) {
  proto::FfiEvent event;
  event.mutable_capture_audio_frame()->set_async_id(async_id);
  return event;
}

// Sets the room handle by which the client finds the receiver; `fill` then chooses the kind of
// event and its content.
proto::FfiEvent room_event(std::uint64_t room, const std::function<void(proto::RoomEvent&)>& fill) {
  proto::FfiEvent event;
  event.mutable_room_event()->set_room_handle(room);
  fill(*event.mutable_room_event());
  return event;
}

void set_track(proto::OwnedTrack& track, std::uint64_t handle, const std::string& sid,
               proto::TrackKind kind) {
  track.mutable_handle()->set_id(handle);
  track.mutable_info()->set_sid(sid);
  track.mutable_info()->set_name("voice");
  track.mutable_info()->set_kind(kind);
}

// The stream id is derived from the reader's handle: reader 105 gives "S105", which is how the
// tests recognise a stream in what a handler saw.
proto::FfiEvent text_opened(std::uint64_t room, std::uint64_t reader, const std::string& topic,
                            const std::string& identity) {
  return room_event(room, [&](proto::RoomEvent& event) {
    proto::TextStreamOpened& opened = *event.mutable_text_stream_opened();
    opened.set_participant_identity(identity);
    opened.mutable_reader()->mutable_handle()->set_id(reader);
    proto::TextStreamInfo& info = *opened.mutable_reader()->mutable_info();
    info.set_stream_id("S" + std::to_string(reader));
    info.set_topic(topic);
    (*info.mutable_attributes())["lk.segment_id"] = "seg-1";
  });
}

TEST_F(FfiDispatcher, CallbacksFromManyThreadsResumeEachWaiterOnItsOwnExecutor) {
  constexpr int kWaiters = 200;
  boost::asio::io_context contexts[2];
  std::vector<std::thread> runners;
  std::thread::id runner_ids[2];
  std::vector<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guards;
  // Without a guard, run() would return at once for want of work, before any waiter has been
  // spawned. So both guards exist before the first runner starts.
  for (int i = 0; i < 2; ++i) {
    guards.push_back(boost::asio::make_work_guard(contexts[i]));
  }
  for (int i = 0; i < 2; ++i) {
    // The index is captured by value, since the loop goes on changing `i` while the new thread
    // starts.
    runners.emplace_back([&contexts, i] { contexts[i].run(); });
    runner_ids[i] = runners.back().get_id();
  }
  struct Outcome {
    std::uint64_t async_id;
    std::thread::id thread;
  };
  std::vector<std::uint64_t> ids;
  std::vector<std::future<Outcome>> outcomes;
  for (int i = 0; i < kWaiters; ++i) {
    const std::uint64_t id = client.new_async_id();
    ids.push_back(id);
    // Registered before any feeder thread exists, so no completion can come too early. The
    // coroutine's lambda holds the mailbox by value, which keeps it alive for as long as the
    // waiter needs it.
    std::shared_ptr<FfiMailbox> mailbox = client.expect_async(id);
    outcomes.push_back(boost::asio::co_spawn(
        contexts[i % 2],
        [mailbox]() -> awaitable<Outcome> {
          FfiMessage message = co_await mailbox->next();
          co_return Outcome{message.event().capture_audio_frame().async_id(),
                            std::this_thread::get_id()};
        },
        boost::asio::use_future));
  }
  // Four library threads at once, each finishing its share last first, and
  // one callback nobody waits for.
  std::vector<std::thread> feeders;
  for (int t = 0; t < 4; ++t) {
    feeders.emplace_back([&, t] {
      // Thread 0 finishes 199, 195, ... 3 and thread 3 finishes 196, 192, ... 0: together they
      // cover each of the 200 ids once, in an order unlike that of the waiting.
      for (int i = kWaiters - 1 - t; i >= 0; i -= 4) {
        feed(client, capture_done(ids[i]));
      }
      feed(client, capture_done(999'999));
    });
  }
  for (std::thread& feeder : feeders) {
    feeder.join();
  }
  for (int i = 0; i < kWaiters; ++i) {
    // Blocks until the waiter has resumed, so a completion that got lost shows as a hang and one
    // given to the wrong waiter as a wrong id.
    const Outcome outcome = outcomes[i].get();
    EXPECT_EQ(outcome.async_id, ids[i]);
    // Even waiters must wake on runner 0 and odd ones on runner 1. A mailbox that resumed its
    // waiter directly would show a feeder's thread here.
    EXPECT_EQ(outcome.thread, runner_ids[i % 2]) << "waiter " << i;
  }
  // Dropping the guards lets run() return once the work is done; joining the runners before this
  // would wait forever.
  guards.clear();
  for (std::thread& runner : runners) {
    runner.join();
  }
}

// The core's panic while it connects quotes the request's token.
TEST_F(FfiDispatcher, APanicFailsEveryWaiterAndEveryLaterRequestWithTheLibrarysMessage) {
  morv_core::LogCapture capture;
  // A genuine token is made, so that the masking meets the shape it has to recognise in real
  // messages.
  const std::string token = AccessToken("k", morv_core::SecretString("secret")).to_jwt();
  // Two kinds of waiters are there before the panic, one for a single completion and one for a
  // stream. The third in the loop below is made after it and must find the failure waiting.
  std::shared_ptr<FfiMailbox> waiter = client.expect_async(client.new_async_id());
  auto stream = std::make_shared<FfiMailbox>();
  client.route(FfiRoute::kAudioStream, 9, stream);
  proto::FfiEvent panic;
  panic.mutable_panic()->set_message("thread 'tokio' panicked at room.rs: Authorization: Bearer " +
                                     token);
  feed_from_thread(client, panic);

  for (const std::shared_ptr<FfiMailbox>& mailbox :
       {waiter, stream, client.expect_async(client.new_async_id())}) {
    FfiMessage message = morv_test::run(mailbox->next());
    try {
      // The failure travels as a message: next() resumes normally, and the exception is raised
      // only when the event is taken out.
      message.event();
      ADD_FAILURE() << "a waiter got an event after the panic";
    } catch (const morv_core::RuntimeError& error) {
      EXPECT_EQ(std::string(error.what()),
                "LiveKit's client core failed: thread 'tokio' panicked at room.rs: "
                "Authorization: Bearer **********");
    }
  }
  try {
    client.request(proto::FfiRequest{});
    ADD_FAILURE() << "a request went after the panic";
  } catch (const morv_core::RuntimeError& error) {
    // A JWT starts with "eyJ", the base64 of an opening brace and quote, so its absence shows that
    // no part from the start of the token got through.
    EXPECT_EQ(std::string(error.what()).find("eyJ"), std::string::npos) << error.what();
  }
  // The refusal must come from the client itself, without calling into the library that has
  // failed.
  EXPECT_TRUE(core.requests.empty());
  // One panic makes one log record, however many waiters and requests fail because of it.
  EXPECT_EQ(capture.count(morv_core::LogLevel::kError, "Bearer **********"), 1u);
  for (const morv_core::LogRecord& record : capture.records()) {
    EXPECT_EQ(record.message.find("eyJ"), std::string::npos) << record.message;
  }
}

// Three threads feed events for a room, a stream and a join that nobody registered. Each carries
// handles that nobody will take over, so the client itself has to release them.
TEST_F(FfiDispatcher, HandlesOfEventsNobodyWaitsForAreDroppedOnceAndNeverOnTheLibrarysThread) {
  std::vector<std::thread> feeders;
  feeders.emplace_back([&] {
    feed(client, room_event(5, [](proto::RoomEvent& event) {
           set_track(*event.mutable_track_subscribed()->mutable_track(), 40, "TR_x",
                     proto::KIND_AUDIO);
         }));
  });
  feeders.emplace_back([&] {
    proto::FfiEvent frame;
    frame.mutable_audio_stream_event()->set_stream_handle(6);
    frame.mutable_audio_stream_event()
        ->mutable_frame_received()
        ->mutable_frame()
        ->mutable_handle()
        ->set_id(41);
    feed(client, frame);
  });
  feeders.emplace_back([&] {
    proto::FfiEvent joined;
    // A finished join holds handles at several depths: the room, the local participant, a remote
    // participant and that participant's publication. All of them, 42 to 45, must be found and
    // released.
    proto::ConnectCallback& connect = *joined.mutable_connect();
    connect.set_async_id(999);
    connect.mutable_result()->mutable_room()->mutable_handle()->set_id(42);
    connect.mutable_result()->mutable_local_participant()->mutable_handle()->set_id(43);
    auto* other = connect.mutable_result()->add_participants();
    other->mutable_participant()->mutable_handle()->set_id(44);
    other->add_publications()->mutable_handle()->set_id(45);
    feed(client, joined);
  });
  for (std::thread& feeder : feeders) {
    feeder.join();
  }
  // The feeders have ended, yet nothing has been dropped: the client only noted the handles. The
  // drops happen in the drain below, on the test's own thread.
  EXPECT_TRUE(core.dropped().empty());
  client.drain_deferred_drops();
  EXPECT_EQ(core.dropped(),
            (std::map<std::uint64_t, int>{{40, 1}, {41, 1}, {42, 1}, {43, 1}, {44, 1}, {45, 1}}));
  EXPECT_EQ(core.drops_inside_callback, 0);
}

// The library's log records arrive on its threads, several at once, while
// the session's own code logs too.
TEST_F(FfiDispatcher, LogRecordsFromManyLibraryThreadsReachTheLoggerOnceEachWithoutTokens) {
  morv_core::LogCapture capture;
  const std::string token = AccessToken("k", morv_core::SecretString("secret")).to_jwt();
  constexpr int kThreads = 4;
  constexpr int kRecords = 50;
  // The library's level of record `i`, and the level it is logged at (the
  // first two of each thread only: the others stay off the console).
  const auto levels = [](int i) {
    // Maps warnings and errors to their own levels and the library's info records down to debug.
    return i == 0   ? std::pair{proto::LOG_WARN, morv_core::LogLevel::kWarning}
           : i == 1 ? std::pair{proto::LOG_ERROR, morv_core::LogLevel::kError}
                    : std::pair{proto::LOG_INFO, morv_core::LogLevel::kDebug};
  };
  const auto text = [](int thread, int i) {
    return "thread " + std::to_string(thread) + " record " + std::to_string(i) + " token=";
  };
  std::vector<std::thread> feeders;
  for (int thread = 0; thread < kThreads; ++thread) {
    feeders.emplace_back([&, thread] {
      for (int i = 0; i < kRecords; ++i) {
        proto::FfiEvent event;
        proto::LogRecord& record = *event.mutable_logs()->add_records();
        record.set_level(levels(i).first);
        // A target quotes what it was given too.
        record.set_target(i == 3 ? "livekit::signal_client[" + token + "]"
                                 : std::string("livekit::rtc_engine"));
        record.set_message(text(thread, i) + token);
        feed(client, event);
      }
    });
  }
  // Logs on the test's thread while the feeders are still running, so forwarded records and
  // ordinary ones compete for the logger.
  const morv_core::Logger session_logger =
      morv_core::LoggerManager().get_logger("morv_inference.realtime_session");
  for (int i = 0; i < kRecords; ++i) {
    session_logger.debug("session record %s", i);
  }
  for (std::thread& feeder : feeders) {
    feeder.join();
  }
  // Records of different threads arrive in no fixed order, which rules out comparing lists. A
  // multiset still counts repeats, so a record forwarded twice or lost makes the two differ.
  std::multiset<std::pair<morv_core::LogLevel, std::string>> forwarded;
  for (const morv_core::LogRecord& record : capture.records()) {
    if (record.logger == "platform.livekit.ffi") {
      forwarded.emplace(record.level, record.message);
    }
  }
  std::multiset<std::pair<morv_core::LogLevel, std::string>> expected;
  for (int thread = 0; thread < kThreads; ++thread) {
    for (int i = 0; i < kRecords; ++i) {
      // Target and message are joined by a colon: record 3 of thread 0 becomes
      // "livekit::signal_client[**********]: thread 0 record 3 token=**********".
      expected.emplace(levels(i).second,
                       (i == 3 ? "livekit::signal_client[**********]: " : "livekit::rtc_engine: ") +
                           text(thread, i) + "**********");
    }
  }
  EXPECT_EQ(forwarded, expected);
  EXPECT_EQ(capture.count(morv_core::LogLevel::kDebug, "session record"),
            static_cast<std::size_t>(kRecords));
}

// A room over the fake core: joins, reads a track and a text stream that came
// before their handlers, publishes and captures, and ends from the server.
class FfiRoomOverFakeCore : public FfiDispatcher {
 protected:
  FfiRoomOverFakeCore() {
    core.answer = [this](const proto::FfiRequest& request) { return answer(request); };
  }

  // Runs inside the client's request, before the response is handed back. Events fed from here
  // therefore arrive while the caller is still waiting for its answer, the hardest order for the
  // client. Handles are fixed so that tests can name them: 100 to 103 come with the join, 200 and
  // 201 with an audio stream, 300 to 302 with publishing.
  proto::FfiResponse answer(const proto::FfiRequest& request) {
    proto::FfiResponse response;
    switch (request.message_case()) {
      case proto::FfiRequest::kConnect: {
        // The caller chooses the id and puts it in the request. That lets it register its waiter
        // beforehand, and the same id has to come back in both the response and the event.
        const std::uint64_t id = request.connect().request_async_id();
        response.mutable_connect()->set_async_id(id);
        connect_options = request.connect().options();
        // The join completes before the request returns: the waiter must
        // be there already.
        proto::FfiEvent joined;
        proto::ConnectCallback& connect = *joined.mutable_connect();
        connect.set_async_id(id);
        auto& result = *connect.mutable_result();
        result.mutable_room()->mutable_handle()->set_id(100);
        result.mutable_local_participant()->mutable_handle()->set_id(101);
        result.mutable_local_participant()->mutable_info()->set_identity("me");
        auto* agent = result.add_participants();
        agent->mutable_participant()->mutable_handle()->set_id(102);
        agent->mutable_participant()->mutable_info()->set_identity("agent");
        agent->mutable_participant()->mutable_info()->set_sid("PA_agent");
        auto* publication = agent->add_publications();
        publication->mutable_handle()->set_id(103);
        publication->mutable_info()->set_sid("TR_voice");
        publication->mutable_info()->set_name("voice");
        publication->mutable_info()->set_kind(proto::KIND_AUDIO);
        publication->mutable_info()->set_source(proto::SOURCE_MICROPHONE);
        feed_from_thread(client, joined);
        break;
      }
      case proto::FfiRequest::kNewAudioStream: {
        EXPECT_EQ(request.new_audio_stream().sample_rate(), 48000u);
        EXPECT_EQ(request.new_audio_stream().num_channels(), 1u);
        response.mutable_new_audio_stream()->mutable_stream()->mutable_handle()->set_id(200);
        // The first frame comes before the answer is read.
        feed_from_thread(client, audio_frame(200, 201));
        // Tests that need the stream to stay open clear this flag; otherwise the end follows right
        // after the single frame.
        if (stream_ends) {
          proto::FfiEvent end;
          end.mutable_audio_stream_event()->set_stream_handle(200);
          end.mutable_audio_stream_event()->mutable_eos();
          feed_from_thread(client, end);
        }
        break;
      }
      case proto::FfiRequest::kTextReadIncremental: {
        const std::uint64_t reader = request.text_read_incremental().reader_handle();
        // Touching the field is enough to set the response's case; the answer has no content of
        // its own.
        response.mutable_text_read_incremental();
        // Both chunks and the end are fed before the request returns, so the client needs a
        // receiver for this reader before it asks.
        for (const char* chunk : {"Hel", "lo"}) {
          proto::FfiEvent event;
          event.mutable_text_stream_reader_event()->set_reader_handle(reader);
          event.mutable_text_stream_reader_event()->mutable_chunk_received()->set_content(chunk);
          feed_from_thread(client, event);
        }
        proto::FfiEvent end;
        end.mutable_text_stream_reader_event()->set_reader_handle(reader);
        end.mutable_text_stream_reader_event()->mutable_eos();
        feed_from_thread(client, end);
        break;
      }
      case proto::FfiRequest::kNewAudioSource:
        response.mutable_new_audio_source()->mutable_source()->mutable_handle()->set_id(300);
        break;
      case proto::FfiRequest::kCreateAudioTrack:
        response.mutable_create_audio_track()->mutable_track()->mutable_handle()->set_id(301);
        break;
      case proto::FfiRequest::kPublishTrack: {
        const std::uint64_t id = request.publish_track().request_async_id();
        response.mutable_publish_track()->set_async_id(id);
        proto::FfiEvent published;
        published.mutable_publish_track()->set_async_id(id);
        auto& publication = *published.mutable_publish_track()->mutable_publication();
        publication.mutable_handle()->set_id(302);
        publication.mutable_info()->set_sid("TR_local");
        publication.mutable_info()->set_name("input_audio");
        publication.mutable_info()->set_kind(proto::KIND_AUDIO);
        // Echoes the source from the request instead of a constant, so the test can see that the
        // publish option got through.
        publication.mutable_info()->set_source(request.publish_track().options().source());
        feed_from_thread(client, published);
        break;
      }
      case proto::FfiRequest::kCaptureAudioFrame: {
        const auto& capture = request.capture_audio_frame();
        response.mutable_capture_audio_frame()->set_async_id(capture.request_async_id());
        // The library copies the samples inside the request.
        const auto* samples = reinterpret_cast<const char*>(capture.buffer().data_ptr());
        // Two bytes for each 16-bit mono sample: 1600 samples give 3200 bytes. They are copied
        // here because the caller's buffer need not outlive the request.
        captured.assign(samples, capture.buffer().samples_per_channel() * 2);
        // No completion is fed for a capture. The id is kept so that a test can decide when the
        // capture finishes.
        pending_capture = capture.request_async_id();
        break;
      }
      case proto::FfiRequest::kDisconnect: {
        const std::uint64_t id = request.disconnect().request_async_id();
        response.mutable_disconnect()->set_async_id(id);
        proto::FfiEvent left;
        left.mutable_disconnect()->set_async_id(id);
        feed_from_thread(client, left);
        break;
      }
      // Requests that need no answer, such as the one saying the room is ready for events, get an
      // empty response.
      default:
        break;
    }
    return response;
  }

  // A frame of `remote_samples` on `stream`, in the buffer `buffer`.
  proto::FfiEvent audio_frame(std::uint64_t stream, std::uint64_t buffer_handle) {
    proto::FfiEvent frame;
    frame.mutable_audio_stream_event()->set_stream_handle(stream);
    auto& buffer = *frame.mutable_audio_stream_event()->mutable_frame_received()->mutable_frame();
    buffer.mutable_handle()->set_id(buffer_handle);
    // Passes a pointer and not a copy, so the samples must stay in place until the frame has been
    // read; the fixture's member outlives each room made in a test.
    buffer.mutable_info()->set_data_ptr(reinterpret_cast<std::uintptr_t>(remote_samples.data()));
    buffer.mutable_info()->set_num_channels(1);
    buffer.mutable_info()->set_sample_rate(48000);
    // With one channel the size of the vector is the number of samples per channel: 480, or 10 ms
    // at 48000 Hz.
    buffer.mutable_info()->set_samples_per_channel(
        static_cast<std::uint32_t>(remote_samples.size()));
    return frame;
  }

  proto::RoomOptions connect_options;
  // Whether the stream opened ends after its first frame (the real core ends
  // one only with its track's room).
  bool stream_ends = true;
  std::vector<std::int16_t> remote_samples = std::vector<std::int16_t>(480, 1234);
  std::string captured;
  // Atomic because a second thread polls it while the session's thread sets it; 0 means no capture
  // has been asked for yet.
  std::atomic<std::uint64_t> pending_capture = 0;
};

// Lets the events fed so far reach the room: each goes through the room's
// strand, one more turn of the loop than a plain post.
awaitable<void> settle() {
  // Must be awaited on the session's own loop, as its turns are what run the queued work. Checks
  // made right after feeding an event, without this, could look too early.
  for (int turn = 0; turn < 4; ++turn) {
    co_await morv_core::yield_now();
  }
}

TEST_F(FfiRoomOverFakeCore, JoinsReadsWhatCameBeforeItsHandlersPublishesAndDropsEveryHandle) {
  std::unique_ptr<Room> room = make_ffi_room(client);
  std::vector<std::string> seen;
  std::shared_ptr<RemoteTrack> track;
  std::shared_ptr<TextStreamReader> reader;
  std::string reader_identity;
  auto source = std::make_shared<AudioSource>(16000, 1);
  morv_test::run([&]() -> awaitable<void> {
    co_await room->connect("ws://livekit.test", morv_core::SecretString("token"));
    EXPECT_EQ(room->local_participant().identity(), "me");
    EXPECT_TRUE(connect_options.auto_subscribe());
    EXPECT_EQ(connect_options.connect_timeout_ms(), kConnectTimeoutMs);
    // Announcing readiness has to follow the join, since it names the room handle, 100, that the
    // join delivered.
    EXPECT_EQ(core.request_kinds(),
              (std::vector{proto::FfiRequest::kConnect, proto::FfiRequest::kReadyForRoomEvent}));
    EXPECT_EQ(core.requests.back().ready_for_room_event().room_handle(), 100u);

    // A far side already publishing: its subscription and streams come
    // between the join and the handlers.
    feed_from_thread(client, room_event(100, [](proto::RoomEvent& event) {
                       event.mutable_track_subscribed()->set_participant_identity("agent");
                       set_track(*event.mutable_track_subscribed()->mutable_track(), 104,
                                 "TR_voice", proto::KIND_AUDIO);
                     }));
    feed_from_thread(client, text_opened(100, 105, "lk.transcription", "agent"));
    feed_from_thread(client, text_opened(100, 106, "lk.chat", "agent"));
    // With no handler registered, the room must keep these events and not lose them; the two
    // registrations below depend on that.
    co_await settle();
    const std::thread::id session_thread = std::this_thread::get_id();
    room->on(Room::kTrackSubscribed, [&](std::shared_ptr<RemoteTrack> subscribed,
                                         const TrackPublication& publication,
                                         const RemoteParticipant& participant) {
      // The event was fed from another thread, but handlers may touch session state without locks
      // only if they run on the session's thread.
      EXPECT_EQ(std::this_thread::get_id(), session_thread);
      seen.push_back("track " + subscribed->sid() + " " + publication.name + " " + participant.sid +
                     " " + participant.identity +
                     (publication.source == TrackSource::kMicrophone ? " microphone" : ""));
      track = std::move(subscribed);
    });
    room->register_text_stream_handler(
        "lk.transcription", [&](std::shared_ptr<TextStreamReader> opened, std::string identity) {
          seen.push_back("text " + opened->info().id + " " + opened->info().topic + " " +
                         opened->info().attributes.at("lk.segment_id"));
          // Keeps the first reader, 105, and lets later ones go. Reader 107 is thus released
          // without being read, which the list of dropped handles covers at the end.
          if (!reader) {
            reader = std::move(opened);
            reader_identity = std::move(identity);
          }
        });
    // Checked without settling first: registering a handler hands over what was waiting before the
    // call returns. The stream on "lk.chat" has no handler and must not appear.
    EXPECT_EQ(seen, (std::vector<std::string>{"track TR_voice voice PA_agent agent microphone",
                                              "text S105 lk.transcription seg-1"}));
    // A later stream goes straight to its handler, on the session's executor.
    feed_from_thread(client, text_opened(100, 107, "lk.transcription", "me"));
    co_await settle();
    EXPECT_EQ(seen.size(), 3u);

    std::unique_ptr<AudioStream> stream = track->open_audio_stream();
    std::optional<AudioFrameEvent> frame = co_await stream->next();
    EXPECT_TRUE(frame.has_value());
    if (frame) {
      EXPECT_EQ(frame->frame.sample_rate, 48000);
      EXPECT_EQ(frame->frame.samples_per_channel, 480);
      // The frame's data is bytes: 480 samples of two bytes make 960.
      EXPECT_EQ(frame->frame.data,
                std::string(reinterpret_cast<const char*>(remote_samples.data()), 960));
    }
    // The end of the stream was fed together with the first frame, so nothing more is waited for.
    EXPECT_FALSE(co_await stream->next());
    EXPECT_EQ(co_await reader->next_chunk(), std::optional<std::string>("Hel"));
    EXPECT_EQ(co_await reader->next_chunk(), std::optional<std::string>("lo"));
    EXPECT_EQ(co_await reader->next_chunk(), std::nullopt);

    TrackPublishOptions options{.source = TrackSource::kMicrophone};
    const TrackPublication published = co_await room->local_participant().publish_track(
        LocalAudioTrack::create_audio_track("input_audio", source), options);
    EXPECT_EQ(published.name, "input_audio");
    EXPECT_EQ(published.source, TrackSource::kMicrophone);
    // The capture completes only once the library's callback has come.
    std::string pcm(3200, '\x07');
    // Set after the capture has returned, so the finisher can check that the capture was still
    // pending just before its completion is fed.
    std::atomic<bool> taken = false;
    // Has to be a thread of its own: the session is suspended in the capture and cannot feed the
    // completion itself. It waits for the id, which exists only once the request has been made.
    std::thread finisher([&] {
      while (pending_capture == 0) {
        std::this_thread::yield();
      }
      EXPECT_FALSE(taken);
      feed(client, capture_done(pending_capture));
    });
    AudioFrame frame_to_send{pcm, 16000, 1, 1600};
    co_await source->capture_frame(std::move(frame_to_send));
    taken = true;
    // Joined after the capture and not before: until the capture is asked for there is no id, and
    // the finisher would spin forever.
    finisher.join();
    EXPECT_EQ(captured, pcm);

    feed_from_thread(client, room_event(100, [](proto::RoomEvent& event) {
                       event.mutable_disconnected()->set_reason(proto::ROOM_DELETED);
                     }));
    // The reason is reported by the name of the enum value the server sent.
    EXPECT_EQ(co_await room->wait_until_closed(), "ROOM_DELETED");
    // Closed by the server: leaving asks nothing more of the library.
    co_await room->disconnect();
    co_await room->disconnect();
  }());
  const std::vector<proto::FfiRequest::MessageCase> kinds = core.request_kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), proto::FfiRequest::kDisconnect), 0);
  // The room, track, reader and source each may own handles, so all are let go before the drain;
  // only then can the counts be final.
  room.reset();
  track.reset();
  reader.reset();
  source.reset();
  client.drain_deferred_drops();
  // Every handle handed over is dropped once; the read reader was taken over
  // by its request.
  std::map<std::uint64_t, int> expected;
  // Handle 105 is missing on purpose, as reading that stream gave it to the library. 106, which
  // had no handler, and 107, which was never read, are dropped like the rest.
  for (std::uint64_t handle : {100, 101, 102, 103, 104, 106, 107, 200, 201, 300, 301, 302}) {
    expected[handle] = 1;
  }
  EXPECT_EQ(core.dropped(), expected);
  EXPECT_TRUE(core.responses.empty()) << "a response buffer was not dropped";
  EXPECT_EQ(core.drops_inside_callback, 0);
}

TEST_F(FfiRoomOverFakeCore, LeavingAsksTheLibraryOnceAndIsSafeBeforeJoining) {
  std::unique_ptr<Room> room = make_ffi_room(client);
  morv_test::run([&]() -> awaitable<void> {
    // Before a join there is no room handle, so this must return without a request; the exact list
    // of requests below would show one.
    co_await room->disconnect();
    co_await room->connect("ws://livekit.test", morv_core::SecretString("token"));
    co_await room->disconnect();
    // Leaving a second time finds the room already left: still a single disconnect request.
    co_await room->disconnect();
  }());
  std::vector<proto::FfiRequest::MessageCase> kinds = core.request_kinds();
  EXPECT_EQ(kinds, (std::vector{proto::FfiRequest::kConnect, proto::FfiRequest::kReadyForRoomEvent,
                                proto::FfiRequest::kDisconnect}));
  EXPECT_EQ(core.requests.back().disconnect().room_handle(), 100u);
  EXPECT_EQ(core.requests.back().disconnect().reason(), proto::CLIENT_INITIATED);
  // The room object still exists here and nothing was drained, so it is the leaving that released
  // these handles and not the destructor.
  EXPECT_EQ(core.dropped(), (std::map<std::uint64_t, int>{{100, 1}, {101, 1}, {102, 1}, {103, 1}}));
}

// Joins `room` and takes the far side's track "TR_voice" (handle 104).
awaitable<std::shared_ptr<RemoteTrack>> join_with_a_track(Room& room, FfiClient& client) {
  // Shared with the handler, which stays registered after this returns.
  auto track = std::make_shared<std::shared_ptr<RemoteTrack>>();
  // Call this once per room, on the session's loop. The handler is registered after the join and
  // before the track is fed, so the track goes straight to it.
  co_await room.connect("ws://livekit.test", morv_core::SecretString("token"));
  room.on(Room::kTrackSubscribed,
          [track](std::shared_ptr<RemoteTrack> subscribed, const TrackPublication&,
                  const RemoteParticipant&) { *track = std::move(subscribed); });
  feed_from_thread(client, room_event(100, [](proto::RoomEvent& event) {
                     set_track(*event.mutable_track_subscribed()->mutable_track(), 104, "TR_voice",
                               proto::KIND_AUDIO);
                   }));
  co_await settle();
  // Null if no track arrived, which callers check before they use it.
  co_return std::move(*track);
}

// LiveKit's core still refers to a subscribed track's handle until the room
// is left, and warns of an unknown handle then when it was dropped before.
TEST_F(FfiRoomOverFakeCore, ARemoteTracksHandleStaysWithTheRoomUntilItIsLeft) {
  std::unique_ptr<Room> room = make_ffi_room(client);
  std::shared_ptr<RemoteTrack> track;
  morv_test::run([&]() -> awaitable<void> {
    track = co_await join_with_a_track(*room, client);
    EXPECT_TRUE(track);
    // The ASSERT macros use a plain return, which a coroutine does not allow; hence an EXPECT and
    // a co_return.
    if (!track) {
      co_return;
    }
    {
      // Read to its end and gone, the track's object with it.
      std::unique_ptr<AudioStream> stream = track->open_audio_stream();
      // Reads through the single frame to the end, so that nothing of the stream is left open when
      // the track is let go.
      while (co_await stream->next()) {
      }
    }
    // Proves that nobody else holds the track object. If its handle is still not dropped after
    // this, it must be the room that keeps it.
    std::weak_ptr<RemoteTrack> gone = track;
    track.reset();
    EXPECT_TRUE(gone.expired());
    co_await settle();
    EXPECT_EQ(core.dropped().count(104), 0u);
    co_await room->disconnect();
  }());
  EXPECT_EQ(core.dropped().count(104), 1u);
  const auto position = [&](const std::string& entry) {
    // An entry that is missing gets the size of the journal as its position. A missing "drop 200"
    // or "drop 201" thus fails the comparisons below, and a missing "drop 104" is caught by the
    // count above.
    return std::find(core.journal.begin(), core.journal.end(), entry) - core.journal.begin();
  };
  EXPECT_LT(position("request disconnect"), position("drop 104"))
      << "the track's handle went before the room was left";
  // The stream and its frame were the session's to drop, as soon as read.
  EXPECT_LT(position("drop 200"), position("request disconnect"));
  EXPECT_LT(position("drop 201"), position("request disconnect"));
}

// An unsubscription names the track by its sid and not by its handle, so the room has to find the
// track it kept under that name.
proto::FfiEvent track_unsubscribed(const std::string& sid) {
  return room_event(100, [&](proto::RoomEvent& event) {
    event.mutable_track_unsubscribed()->set_participant_identity("agent");
    event.mutable_track_unsubscribed()->set_track_sid(sid);
  });
}

// A track unsubscribed opens no stream and is not handed on; its handle
// still stays with the room until it is left.
TEST_F(FfiRoomOverFakeCore, AnUnsubscribedTrackIsNotHandedOnAndItsStreamHasEnded) {
  std::unique_ptr<Room> room = make_ffi_room(client);
  std::vector<std::shared_ptr<RemoteTrack>> handed;
  morv_test::run([&]() -> awaitable<void> {
    co_await room->connect("ws://livekit.test", morv_core::SecretString("token"));
    // Two tracks are subscribed and one is taken back before any handler exists, so handing over
    // all that waited would give two tracks instead of one.
    for (const auto& [handle, sid] : {std::pair{110, "TR_gone"}, std::pair{111, "TR_stays"}}) {
      feed_from_thread(client, room_event(100, [&](proto::RoomEvent& event) {
                         set_track(*event.mutable_track_subscribed()->mutable_track(), handle, sid,
                                   proto::KIND_AUDIO);
                       }));
    }
    feed_from_thread(client, track_unsubscribed("TR_gone"));
    co_await settle();
    // One that came and went before there was a handler is not handed on.
    room->on(Room::kTrackSubscribed,
             [&](std::shared_ptr<RemoteTrack> subscribed, const TrackPublication&,
                 const RemoteParticipant&) { handed.push_back(std::move(subscribed)); });
    EXPECT_EQ(handed.size(), 1u);
    if (handed.empty()) {
      co_return;
    }
    EXPECT_EQ(handed.front()->sid(), "TR_stays");
    feed_from_thread(client, track_unsubscribed("TR_stays"));
    co_await settle();
    // The stream of an unsubscribed track ends at once without asking the library for one, which
    // the count of 0 stream requests below confirms.
    EXPECT_FALSE(co_await handed.front()->open_audio_stream()->next());
    // Neither being withheld from the handler nor being unsubscribed releases a track's handle.
    EXPECT_EQ(core.dropped().count(110), 0u);
    EXPECT_EQ(core.dropped().count(111), 0u);
    co_await room->disconnect();
  }());
  const std::vector<proto::FfiRequest::MessageCase> kinds = core.request_kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), proto::FfiRequest::kNewAudioStream), 0);
  // Dropped once each, at the leave.
  EXPECT_EQ(core.dropped().count(110), 1u);
  EXPECT_EQ(core.dropped().count(111), 1u);
}

// LiveKit's core ends no stream at its track's unsubscription, and feeds it
// the audio of the room's next track (it reuses the receiver): the stream
// ends here instead, after the frames that came before.
TEST_F(FfiRoomOverFakeCore, AnUnsubscriptionEndsTheStreamsOpenOnTheTrack) {
  // The fake core must not end the stream itself, or the test could not tell that the
  // unsubscription did.
  stream_ends = false;
  std::unique_ptr<Room> room = make_ffi_room(client);
  std::shared_ptr<RemoteTrack> track;
  morv_test::run([&]() -> awaitable<void> {
    track = co_await join_with_a_track(*room, client);
    EXPECT_TRUE(track);
    if (!track) {
      co_return;
    }
    // Its first frame (201) is still unread when the track goes.
    std::unique_ptr<AudioStream> stream = track->open_audio_stream();
    feed_from_thread(client, track_unsubscribed("TR_voice"));
    co_await settle();
    client.drain_deferred_drops();
    // Released by the unsubscription, while the stream object still exists and has a frame left to
    // read.
    EXPECT_EQ(core.dropped().count(200), 1u) << "the stream was not released";
    // Stands for audio of a later track arriving on the old stream: it must not be delivered, and
    // its buffer must still be dropped.
    feed_from_thread(client, audio_frame(200, 202));
    // Frame 201 came before the end and is still delivered; after it the end is final and can be
    // asked for repeatedly.
    EXPECT_TRUE(co_await stream->next());
    EXPECT_FALSE(co_await stream->next());
    EXPECT_FALSE(co_await stream->next());
    stream.reset();
    EXPECT_FALSE(co_await track->open_audio_stream()->next());
    client.drain_deferred_drops();
    // Still 1 after the stream object was destroyed: its destructor must not release the handle a
    // second time.
    EXPECT_EQ(core.dropped().count(200), 1u);
    EXPECT_EQ(core.dropped().count(201), 1u);
    EXPECT_EQ(core.dropped().count(202), 1u) << "a frame after the end was kept";
    EXPECT_EQ(core.dropped().count(104), 0u);
    co_await room->disconnect();
  }());
  EXPECT_EQ(core.dropped().count(104), 1u);
  const std::vector<proto::FfiRequest::MessageCase> kinds = core.request_kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), proto::FfiRequest::kNewAudioStream), 1);
}

TEST_F(FfiRoomOverFakeCore, ATrackOfARoomThatWasLeftOpensNoStream) {
  std::unique_ptr<Room> room = make_ffi_room(client);
  std::shared_ptr<RemoteTrack> track;
  morv_test::run([&]() -> awaitable<void> {
    track = co_await join_with_a_track(*room, client);
    co_await room->disconnect();
  }());
  ASSERT_TRUE(track);
  try {
    // Unlike an unsubscribed track, which gives an ended stream, a track whose room was left
    // raises an error. It does so before any request, since handle 104 is already dropped and must
    // not be named again.
    track->open_audio_stream();
    ADD_FAILURE() << "opened a stream on a dropped handle";
  } catch (const morv_core::RuntimeError& error) {
    EXPECT_STREQ(error.what(), "The LiveKit room of track TR_voice has been left");
  }
  const std::vector<proto::FfiRequest::MessageCase> kinds = core.request_kinds();
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), proto::FfiRequest::kNewAudioStream), 0);
  EXPECT_EQ(core.dropped().count(104), 1u);
}

// The core names a reader once. One named twice leaves nobody waiting: the
// second reader ends at once, and the first keeps its events.
TEST_F(FfiRoomOverFakeCore, AReaderNamedTwiceEndsTheSecondAndLeavesTheFirstItsEvents) {
  std::unique_ptr<Room> room = make_ffi_room(client);
  std::vector<std::shared_ptr<TextStreamReader>> readers;
  morv_test::run([&]() -> awaitable<void> {
    co_await room->connect("ws://livekit.test", morv_core::SecretString("token"));
    room->register_text_stream_handler("lk.transcription",
                                       [&](std::shared_ptr<TextStreamReader> reader, std::string) {
                                         readers.push_back(std::move(reader));
                                       });
    feed_from_thread(client, text_opened(100, 105, "lk.transcription", "agent"));
    // The same reader handle a second time. The handler is still called for it, but the events of
    // 105 go on belonging to the first reader.
    feed_from_thread(client, text_opened(100, 105, "lk.transcription", "agent"));
    co_await settle();
    EXPECT_EQ(readers.size(), 2u);
    if (readers.size() != 2) {
      co_return;
    }
    EXPECT_EQ(co_await readers[0]->next_chunk(), std::optional<std::string>("Hel"));
    EXPECT_EQ(co_await readers[1]->next_chunk(), std::nullopt);
    // Destroying the second reader must not remove the route the first one uses; the next chunk,
    // "lo", shows that it is still there.
    readers[1].reset();
    EXPECT_EQ(co_await readers[0]->next_chunk(), std::optional<std::string>("lo"));
    EXPECT_EQ(co_await readers[0]->next_chunk(), std::nullopt);
    co_await room->disconnect();
  }());
}

TEST_F(FfiRoomOverFakeCore, APanicEndsTheRoomWithTheLibrarysMessage) {
  std::unique_ptr<Room> room = make_ffi_room(client);
  morv_test::run([&]() -> awaitable<void> {
    co_await room->connect("ws://livekit.test", morv_core::SecretString("token"));
    proto::FfiEvent panic;
    panic.mutable_panic()->set_message("signal task panicked");
    feed_from_thread(client, panic);
    try {
      // A failed library must end the wait with an exception; a normal return would look like a
      // room that was closed in the usual way.
      co_await room->wait_until_closed();
      ADD_FAILURE() << "the room closed normally";
    } catch (const morv_core::RuntimeError& error) {
      EXPECT_STREQ(error.what(), "LiveKit's client core failed: signal task panicked");
    }
  }());
  room.reset();
  // The handles from the join are still released once each, even though the library has panicked.
  EXPECT_EQ(core.dropped(), (std::map<std::uint64_t, int>{{100, 1}, {101, 1}, {102, 1}, {103, 1}}));
}

TEST_F(FfiDispatcher, AJoinTheLibraryRefusesRaisesItsReason) {
  // Reads the request as a join without looking at its case, since joining is the one request this
  // test expects. As with a successful join, the refusal arrives before the request returns.
  core.answer = [this](const proto::FfiRequest& request) {
    proto::FfiResponse response;
    const std::uint64_t id = request.connect().request_async_id();
    response.mutable_connect()->set_async_id(id);
    proto::FfiEvent refused;
    refused.mutable_connect()->set_async_id(id);
    refused.mutable_connect()->set_error("failed to connect: Connection refused (os error 111)");
    feed_from_thread(client, refused);
    return response;
  };
  std::unique_ptr<Room> room = make_ffi_room(client);
  try {
    morv_test::run(room->connect("ws://127.0.0.1:9", morv_core::SecretString("token")));
    ADD_FAILURE() << "joined";
  } catch (const morv_core::ConnectionError& error) {
    EXPECT_EQ(std::string(error.what()),
              "LiveKit could not join the room: failed to connect: Connection refused (os error "
              "111)");
  }
  // Leaving after a failed join must do nothing and must not throw, so callers can clean up
  // without knowing how far the join got.
  morv_test::run(room->disconnect());
}

}  // namespace
}  // namespace platform::livekit::internal
