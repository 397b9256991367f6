/*
 * Drives the microphone and speaker streamers against shell scripts that take the place of
 * `arecord` and `aplay`, so processes, pipes and reaping are real while the audio is made up. A
 * test writes its script into a temporary directory, puts that directory first on PATH, runs the
 * streamer on one loop and then reads back the files the script left. PATH has to be set before
 * the child starts: the speaker has its player once `initialize` is done, whereas the microphone
 * looks for its recorder in `stream_input`. Closing must leave no child behind, which `is_gone`
 * checks by process id.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "morv_core/errors.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/input_streamer/linux_mic_input_streamer.hpp"
#include "morv_inference/realtime_session/internal/child_process.hpp"
#include "morv_inference/realtime_session/output_streamer/linux_speaker_output_streamer.hpp"
#include "tests/morv_inference/realtime_session/realtime_fixtures.hpp"

namespace morv_inference::realtime_session {
namespace {

using boost::asio::awaitable;
using input_streamer::LinuxMicInputStreamer;
using morv_test::realtime::read_file;
using morv_test::realtime::StubPath;
using morv_test::realtime::TempDir;
using morv_test::realtime::write_stub;
using output_streamer::LinuxSpeakerOutputStreamer;
using schema::RealtimeEvent;
using schema::RealtimeEventQueue;
using schema::RealtimeState;

// Signal 0 delivers nothing and only tests whether the process exists. An ended child that nobody
// has waited for still exists as a zombie, so this turns true only after the child was reaped.
// Checking for ESRCH keeps a permission error from counting as gone.
bool is_gone(pid_t pid) {
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

std::string args_recorded(const TempDir& dir) {
  return read_file(dir / "args");
}

// The stub records its arguments, then runs `then`.
void stub(const TempDir& dir, const std::string& name, const std::string& then) {
  // `$*` joins the arguments with spaces and `echo` adds the newline, which is why the expected
  // strings end in one.
  write_stub(dir, name, "echo \"$*\" > '" + (dir / "args").string() + "'\n" + then);
}

TEST(LinuxMicInputStreamer, StreamsRecorderOutputInChunksAndReapsIt) {
  TempDir dir;
  // Sends 8000 bytes and then stays alive, so the stream does not end by itself. `exec` makes the
  // sleep take over the shell's process id, so a signal to the recorder reaches it and no
  // grandchild is left.
  stub(dir, "arecord", "head -c 8000 /dev/zero | tr '\\000' 'a'\nexec sleep 30");
  StubPath path(dir);
  // Declared first, so that it outlives the recorder's pipes.
  morv_test::realtime::Loop loop;
  LinuxMicInputStreamer mic;
  auto state = std::make_shared<RealtimeState>();
  auto queue = std::make_shared<RealtimeEventQueue>();
  std::vector<RealtimeEvent> events;
  loop.run(morv_core::with_task_group([&](morv_core::TaskGroup& group) -> awaitable<void> {
    co_await mic.initialize(state, queue);
    auto streaming = group.spawn([&] { return mic.stream_input(); });
    std::size_t total = 0;
    // Counts bytes and not events, because a pipe read may return less than a full chunk. With
    // full chunks it would be 3200 + 3200 + 1600.
    while (total < 8000) {
      events.push_back(co_await queue->get());
      total += events.back().bytes().size();
    }
    streaming.cancel();
    // The cancelled task ends with an error, which is expected here. Waiting for it makes sure
    // that nothing still reads from the recorder when `close` runs.
    try {
      co_await streaming.wait();
    } catch (...) {
    }
    co_await mic.close();
    co_await mic.close();  // twice is harmless
  }));
  EXPECT_EQ(args_recorded(dir), "-f S16_LE -c 1 -r 16000 -t raw -\n");
  for (const RealtimeEvent& event : events) {
    // One second is 16000 samples of 2 bytes, or 32000 bytes, so 3200 bytes are at most 100 ms of
    // sound.
    EXPECT_LE(event.bytes().size(), 3200u);
    EXPECT_EQ(event.metadata, (morv_core::Json{{"mime_type", "audio/pcm"}}));
    EXPECT_EQ(event.data_type, schema::RealtimeDataType::kAudio);
  }
  // `close` resets the state but keeps the process object, so the exit status and process id can
  // still be read.
  ASSERT_TRUE(mic.record_process);
  EXPECT_TRUE(mic.record_process->exit_status().has_value());
  EXPECT_TRUE(is_gone(mic.record_process->pid()));
  EXPECT_EQ(mic.state, nullptr);
}

TEST(LinuxMicInputStreamer, EndOfRecordingIsAnError) {
  TempDir dir;
  // The script exits after four bytes: they arrive as one short chunk, and the end of the pipe
  // then raises the error.
  stub(dir, "arecord", "printf 'abcd'");
  StubPath path(dir);
  morv_test::realtime::Loop loop;
  LinuxMicInputStreamer mic;
  auto queue = std::make_shared<RealtimeEventQueue>();
  loop.run(mic.initialize(std::make_shared<RealtimeState>(), queue));
  auto run = morv_test::realtime::stream_all(mic, queue, &loop);
  try {
    std::rethrow_exception(run.error);
  } catch (const morv_core::RuntimeError& error) {
    EXPECT_STREQ(error.what(), "The recorder 'arecord' stopped delivering audio.");
  }
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events[0].bytes(), (schema::RealtimeBytes{'a', 'b', 'c', 'd'}));
  loop.run(mic.close());
  EXPECT_TRUE(is_gone(mic.record_process->pid()));
}

TEST(LinuxMicInputStreamer, TerminationDropsTheChunkReadAndMissingRecorderFails) {
  TempDir dir;
  stub(dir, "arecord", "printf 'abcd'\nexec sleep 30");
  {
    // Limited to this block, so PATH is back to its former value before the second half replaces
    // it.
    StubPath path(dir);
    morv_test::realtime::Loop loop;
    LinuxMicInputStreamer mic;
    auto state = std::make_shared<RealtimeState>();
    // The flag is up before streaming starts, so the four bytes never reach the queue and the
    // stream ends as a cancellation.
    state->set_terminated();
    auto queue = std::make_shared<RealtimeEventQueue>();
    loop.run(mic.initialize(state, queue));
    auto run = morv_test::realtime::stream_all(mic, queue, &loop);
    EXPECT_TRUE(morv_core::is_cancellation(run.error));
    EXPECT_TRUE(run.events.empty());
    // The recorder runs on until `close`.
    EXPECT_FALSE(mic.record_process->exit_status().has_value());
    loop.run(mic.close());
    EXPECT_TRUE(is_gone(mic.record_process->pid()));
  }
  TempDir empty;
  // PATH is replaced as a whole by an empty directory, so a recorder installed on the machine is
  // not found either.
  morv_test::ScopedEnv no_tools("PATH", empty.path().c_str());
  LinuxMicInputStreamer mic;
  // The check for initialisation comes before the recorder is looked up, so this is not yet the
  // file error.
  EXPECT_THROW(morv_test::run(mic.stream_input()), morv_core::AttributeError);
  auto queue = std::make_shared<RealtimeEventQueue>();
  // Succeeds without a recorder, since the lookup is left to `stream_input`.
  morv_test::run(mic.initialize(std::make_shared<RealtimeState>(), queue));
  try {
    morv_test::run(mic.stream_input());
    ADD_FAILURE();
  } catch (const morv_core::FileNotFoundError& error) {
    EXPECT_STREQ(error.what(), "[Errno 2] No such file or directory: 'arecord'");
  }
}

// Waits until the stub has recorded its arguments, which it does only after its first line ran.
void wait_until_started(const TempDir& dir) {
  // The limit keeps a script that never starts from hanging the test; the checks after the wait
  // then fail instead. Looking for the newline matters because the redirection creates the file
  // empty before `echo` writes to it, and a file that does not exist yet reads as empty too.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (args_recorded(dir).find('\n') == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(LinuxSpeakerOutputStreamer, WritesAudioToThePlayerAndReapsIt) {
  TempDir dir;
  // Ignores SIGTERM so that it writes out everything it was sent. The trap comes before the
  // arguments are recorded, and the test waits for those before it closes: a player that is sent
  // SIGTERM before its shell set the trap would die with the audio unread.
  write_stub(dir, "aplay",
             "trap '' TERM\necho \"$*\" > '" + (dir / "args").string() + "'\nexec cat > '" +
                 (dir / "played.raw").string() + "'");
  StubPath path(dir);
  morv_test::realtime::Loop loop;
  LinuxSpeakerOutputStreamer speaker;
  EXPECT_THROW(loop.run(speaker.handle(RealtimeEvent::output_audio({1}))),
               morv_core::AttributeError);
  loop.run(speaker.initialize(std::make_shared<RealtimeState>()));
  loop.run(speaker.handle(RealtimeEvent::output_audio({1, 2, 3, 4})));
  // Text and activity events are accepted but write nothing, so the audio on either side of them
  // ends up adjacent in the file.
  loop.run(speaker.handle(RealtimeEvent::output_text("not played")));
  loop.run(speaker.handle(RealtimeEvent::activity("interruption")));
  loop.run(speaker.handle(RealtimeEvent::output_audio({5, 6})));
  wait_until_started(dir);
  // The ignored SIGTERM is inherited across `exec`, so `cat` carries on until its input ends. The
  // file is read only after this returns, when the player has finished with it.
  loop.run(speaker.close());
  // This constructor stops at a zero byte, so the samples sent have to avoid that value.
  EXPECT_EQ(read_file(dir / "played.raw"), std::string("\x01\x02\x03\x04\x05\x06"));
  EXPECT_EQ(args_recorded(dir), "-f S16_LE -c 1 -r 24000 -t raw -\n");
  EXPECT_TRUE(is_gone(speaker.play_process->pid()));
  EXPECT_THROW(loop.run(speaker.handle(RealtimeEvent::output_audio({1}))),
               morv_core::AttributeError);
}

TEST(LinuxSpeakerOutputStreamer, DeadPlayerIsAnError) {
  TempDir dir;
  stub(dir, "aplay", "exit 3");
  StubPath path(dir);
  morv_test::realtime::Loop loop;
  LinuxSpeakerOutputStreamer speaker;
  loop.run(speaker.initialize(std::make_shared<RealtimeState>()));
  // Wait for the player to end, without reaping it.
  siginfo_t info{};
  // Without this wait the write below could reach the pipe while the player still lives, and
  // succeed. WNOWAIT leaves the child waitable, so the streamer can still collect it.
  ASSERT_EQ(
      ::waitid(P_PID, static_cast<id_t>(speaker.play_process->pid()), &info, WEXITED | WNOWAIT), 0);
  try {
    loop.run(speaker.handle(RealtimeEvent::output_audio({1, 2})));
    ADD_FAILURE();
  } catch (const morv_core::OSError& error) {
    // `rfind` with position 0 tests for a prefix; the rest of the message is left open.
    EXPECT_EQ(std::string(error.what()).rfind("The audio player 'aplay' has stopped", 0), 0u);
  }
  // The failed write does not replace closing: the test still closes before it expects the child
  // to be reaped.
  loop.run(speaker.close());
  EXPECT_TRUE(is_gone(speaker.play_process->pid()));
  EXPECT_EQ(speaker.state, nullptr);
}

}  // namespace
}  // namespace morv_inference::realtime_session
