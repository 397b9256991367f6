/*
 * Checks the file streamers in both directions, using real files in temporary directories. On
 * input, the extension picks the path: audio is decoded, converted to 16 kHz mono chunks and
 * followed by silence, while other files become a single text event. The input streamer closes
 * itself when a run ends, even in an error, so tests look at its state afterwards and need a new
 * initialize() to stream again. On output, the transcript can be read while the session is open,
 * whereas audio is held back until close() writes the WAV file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/realtime_session/input_streamer/file_input_streamer.hpp"
#include "morv_inference/realtime_session/internal/wav_writer.hpp"
#include "morv_inference/realtime_session/output_streamer/file_output_streamer.hpp"
#include "tests/morv_inference/realtime_session/realtime_fixtures.hpp"

namespace morv_inference::realtime_session {
namespace {

using input_streamer::FileInputStreamer;
using morv_test::realtime::message_of;
using morv_test::realtime::read_file;
using morv_test::realtime::stream_all;
using morv_test::realtime::TempDir;
using morv_test::realtime::write_file;
using output_streamer::FileOutputStreamer;
using schema::RealtimeBytes;
using schema::RealtimeDataType;
using schema::RealtimeEvent;
using schema::RealtimeEventQueue;
using schema::RealtimeState;

// `seconds` of a 440 Hz tone as 16-bit PCM at `rate` with `channels`.
std::vector<std::uint8_t> tone(int rate, int channels, double seconds) {
  std::vector<std::uint8_t> bytes;
  // A frame is one sample for each channel: one second at 48000 Hz in stereo is 48000 frames, or
  // 192000 bytes.
  const int frames = static_cast<int>(rate * seconds);
  for (int i = 0; i < frames; ++i) {
    const auto sample = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / rate));
    // The channels carry the same sample, interleaved and low byte first, as WAV stores them.
    for (int c = 0; c < channels; ++c) {
      bytes.push_back(static_cast<std::uint8_t>(sample & 0xFF));
      bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
    }
  }
  return bytes;
}

// Initializes the streamer and runs it to its end, returning the queued events and the error, if
// any. Pass a state to set it up beforehand, for instance as terminated; with none, a fresh one is
// used.
morv_test::realtime::StreamRun stream_file(FileInputStreamer& streamer,
                                           std::shared_ptr<RealtimeState> state = nullptr) {
  auto queue = std::make_shared<RealtimeEventQueue>();
  morv_test::run(streamer.initialize(state ? state : std::make_shared<RealtimeState>(), queue));
  return stream_all(streamer, queue);
}

// The source is 48 kHz stereo, so conversion to 16 kHz mono shrinks it by three for the rate and
// by two for the channels: 192000 bytes become about 32000.
TEST(FileInputStreamer, WavStreamsAsMonoSixteenKilohertzChunksThenSilence) {
  TempDir dir;
  internal::write_wav_file(dir / "speech.wav", {2, 2, 48000}, tone(48000, 2, 1.0));
  FileInputStreamer streamer((dir / "speech.wav").string(), 0.5);
  auto run = stream_file(streamer);
  ASSERT_FALSE(run.error) << message_of(run.error);
  // At least two audio chunks and the closing silence.
  ASSERT_GE(run.events.size(), 3u);
  std::size_t audio_bytes = 0;
  for (std::size_t i = 0; i < run.events.size(); ++i) {
    const RealtimeEvent& event = run.events[i];
    EXPECT_EQ(event.type, schema::RealtimeEventType::kInput);
    EXPECT_EQ(event.data_type, RealtimeDataType::kAudio);
    EXPECT_EQ(event.metadata, (morv_core::Json{{"mime_type", "audio/pcm"}}));
    // A chunk must not split a 16-bit sample.
    EXPECT_EQ(event.bytes().size() % 2, 0u);
    // The last event is the silence and is left out of the audio total.
    if (i + 1 < run.events.size()) {
      audio_bytes += event.bytes().size();
    }
  }
  // One second at 16 kHz, 2 bytes a sample, give or take the resampler's edge.
  EXPECT_NEAR(static_cast<double>(audio_bytes), 32000.0, 64.0);
  const RealtimeBytes& silence = run.events.back().bytes();
  // Half a second at 16 kHz is 8000 samples of two bytes.
  EXPECT_EQ(silence.size(), 16000u);
  EXPECT_TRUE(std::all_of(silence.begin(), silence.end(), [](std::uint8_t b) { return b == 0; }));
  // The streamer closed itself.
  EXPECT_EQ(streamer.state, nullptr);
}

// The leading EF BB BF is valid UTF-8 and stays in the text, while FF can occur nowhere in UTF-8
// and is dropped, leaving the two spaces around it. An .mp4 name takes the text path too, and an
// empty file still gives one event.
TEST(FileInputStreamer, TextFileIsOneEventWithInvalidBytesDropped) {
  TempDir dir;
  write_file(dir / "notes.txt", "\xEF\xBB\xBFhi \xFF there\n");
  write_file(dir / "clip.mp4", "video?");
  write_file(dir / "empty", "");
  struct Case {
    std::string name;
    std::string text;
  };
  for (const Case& test : {Case{"notes.txt", "\xEF\xBB\xBFhi  there\n"}, Case{"clip.mp4", "video?"},
                           Case{"empty", ""}}) {
    FileInputStreamer streamer((dir / test.name).string());
    auto state = std::make_shared<RealtimeState>();
    state->set_terminated();  // the text path makes no termination check
    auto run = stream_file(streamer, state);
    ASSERT_FALSE(run.error) << message_of(run.error);
    ASSERT_EQ(run.events.size(), 1u);
    EXPECT_EQ(run.events[0], RealtimeEvent::input_text(test.text));
  }
}

// Failures come at two moments: a missing path is refused by the constructor, while a file that
// cannot be decoded or a directory fails only when streamed, with the cause wrapped behind a fixed
// prefix.
TEST(FileInputStreamer, DetectsKindAndReportsFailures) {
  // The case of the extension does not matter.
  EXPECT_EQ(FileInputStreamer::_detect_type("a/speech.MP3"), RealtimeDataType::kAudio);
  EXPECT_EQ(FileInputStreamer::_detect_type("notes.json"), RealtimeDataType::kText);
  try {
    FileInputStreamer missing("/nonexistent/file.wav");
    ADD_FAILURE();
  } catch (const morv_core::FileNotFoundError& error) {
    EXPECT_STREQ(error.what(), "File not found: /nonexistent/file.wav");
  }
  TempDir dir;
  write_file(dir / "broken.wav", "not audio at all");
  std::filesystem::create_directory(dir / "folder");
  for (const std::string name : {"broken.wav", "folder"}) {
    FileInputStreamer streamer((dir / name).string());
    auto run = stream_file(streamer);
    try {
      std::rethrow_exception(run.error);
    } catch (const morv_core::RuntimeError& error) {
      // rfind with position 0 can match only at the start, so this asks whether the message begins
      // with the prefix.
      EXPECT_EQ(std::string(error.what()).rfind("Failed to stream file input: ", 0), 0u)
          << error.what();
    }
    EXPECT_EQ(streamer.state, nullptr);
    // Streaming again needs a new initialisation.
    EXPECT_THROW(morv_test::run(streamer.stream_input()), morv_core::AttributeError);
  }
}

// What is no regular file is refused at once, as audio and as text, where
// an open or a read would never end: a FIFO nobody writes, a device behind a
// name with an audio extension, a list whose entry is such a FIFO.
TEST(FileInputStreamer, FifosDevicesAndWhatFilesReferToAreRefused) {
  TempDir dir;
  for (const char* fifo : {"waiting.wav", "waiting.txt", "waiting.raw"}) {
    ASSERT_EQ(::mkfifo((dir / fifo).c_str(), 0600), 0);
  }
  // The link's name chooses the audio or the text path, but its target decides what is refused, so
  // the check has to follow links.
  std::filesystem::create_symlink("/dev/zero", dir / "zeros.mp3");
  std::filesystem::create_symlink("/dev/zero", dir / "zeros.txt");
  // The extension says WAV but the content is a concat script for FFmpeg, which judges a file by
  // its content as well. Its entry names the third FIFO.
  write_file(dir / "list.wav", "ffconcat version 1.0\nfile 'waiting.raw'\n");
  // The reason the message starts with (FFmpeg words the refusal of what
  // the list names).
  struct Case {
    const char* name;
    std::string reason;
  };
  // Builds the exact refusal, with the kind of file and the quoted full path.
  const auto not_regular = [&](const char* name, const char* kind) {
    return std::string("Not a regular file (") + kind + "): '" + (dir / name).string() + "'";
  };
  const std::vector<Case> cases = {
      {"waiting.wav", not_regular("waiting.wav", "a FIFO")},
      {"waiting.txt", not_regular("waiting.txt", "a FIFO")},
      {"zeros.mp3", not_regular("zeros.mp3", "a character device")},
      {"zeros.txt", not_regular("zeros.txt", "a character device")},
      {"list.wav", "Cannot open " + (dir / "list.wav").string() + ": "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileInputStreamer streamer((dir / c.name).string());
    auto run = stream_file(streamer);
    // Stop here if nothing failed, since there would be no message to read below.
    ASSERT_TRUE(run.error);
    const std::string message = message_of(run.error);
    EXPECT_EQ(message.rfind("Failed to stream file input: " + c.reason, 0), 0u) << message;
    EXPECT_TRUE(run.events.empty());
    EXPECT_EQ(streamer.state, nullptr);
  }
}

// A header may claim any rate; one the resampler cannot take is refused
// before the resampler is built (an absurd one would take gigabytes).
TEST(FileInputStreamer, WavClaimingARateOutsideTheResamplersRangeIsRefused) {
  TempDir dir;
  // The first rate is just above the upper limit of 384000 Hz, the second far beyond it.
  for (const int rate : {400000, 892000000}) {
    SCOPED_TRACE(rate);
    // Only the header carries the claimed rate; the samples are a short 16 kHz tone and play no
    // part in the refusal.
    internal::write_wav_file(dir / "hostile.wav", {1, 2, rate}, tone(16000, 1, 0.002));
    FileInputStreamer streamer((dir / "hostile.wav").string());
    auto run = stream_file(streamer);
    ASSERT_TRUE(run.error);
    try {
      std::rethrow_exception(run.error);
    } catch (const morv_core::RuntimeError& error) {
      EXPECT_EQ(message_of(run.error),
                "Failed to stream file input: Cannot create the resampler for " +
                    (dir / "hostile.wav").string() + ": sample rate " + std::to_string(rate) +
                    " Hz is outside 1..384000 Hz");
    }
    EXPECT_TRUE(run.events.empty());
  }
}

// In contrast to the text path, audio does check for termination: a state terminated beforehand
// ends the run as a cancellation with nothing queued, and the streamer still lets go of its queue.
TEST(FileInputStreamer, TerminationStopsBeforeQueueing) {
  TempDir dir;
  internal::write_wav_file(dir / "a.wav", {1, 2, 16000}, tone(16000, 1, 0.2));
  FileInputStreamer streamer((dir / "a.wav").string());
  auto state = std::make_shared<RealtimeState>();
  state->set_terminated();
  auto run = stream_file(streamer, state);
  EXPECT_TRUE(morv_core::is_cancellation(run.error));
  EXPECT_TRUE(run.events.empty());
  EXPECT_EQ(streamer.input_queue, nullptr);
}

// The RIFF header's fields, read back.
struct WavHeader {
  std::string riff, wave, fmt, data;
  std::uint32_t riff_size, fmt_size, rate, byte_rate, data_size;
  std::uint16_t format, channels, block_align, bits;
};

// Reads the fixed layout of a 44-byte header followed by samples. The caller must check the length
// first, because indexing past the end is not caught.
WavHeader read_header(const std::string& bytes) {
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // Builds a little-endian number from its highest byte down: 2A 00 00 00 gives 42. The cast to
    // an unsigned byte stops values from 0x80 up being sign-extended.
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                      static_cast<std::uint8_t>(bytes[at + 1]) << 8);
  };
  // The values follow the order in which the members are declared, not their order in the file:
  // strings, then 32-bit fields, then 16-bit ones.
  return {bytes.substr(0, 4),
          bytes.substr(8, 4),
          bytes.substr(12, 4),
          bytes.substr(36, 4),
          u32(4),
          u32(16),
          u32(24),
          u32(28),
          u32(40),
          u16(20),
          u16(22),
          u16(32),
          u16(34)};
}

// Sends mixed events through one session and checks both files. Neither "out" nor "talk" exists
// beforehand, so the streamer has to create the directories.
TEST(FileOutputStreamer, WritesTranscriptAndWav) {
  morv_core::LogCapture capture;
  TempDir dir;
  FileOutputStreamer streamer(std::nullopt, dir / "out", "talk/transcript.txt", "audio.wav");
  auto state = std::make_shared<RealtimeState>();
  morv_test::run(streamer.initialize(state));
  for (const RealtimeEvent& event :
       {RealtimeEvent::input_text("A"), RealtimeEvent::output_text("B"),
        RealtimeEvent::output_audio({1, 0, 2, 0}), RealtimeEvent::activity("text_complete"),
        RealtimeEvent::activity("interruption"), RealtimeEvent::output_audio({3, 0}),
        RealtimeEvent::output_image({7})}) {
    morv_test::run(streamer.handle(event));
  }
  // Read before close(), so the text must already be on disk. Input and output text are joined
  // without a separator, and the activities add the line breaks and the word.
  EXPECT_EQ(read_file(dir / "out" / "talk" / "transcript.txt"), "AB\n\ninterruption");
  EXPECT_FALSE(std::filesystem::exists(dir / "out" / "audio.wav"));
  morv_test::run(streamer.close());
  const std::string wav = read_file(dir / "out" / "audio.wav");
  // 44 bytes of header and 6 of samples; the check also protects the fixed offsets used by
  // read_header.
  ASSERT_EQ(wav.size(), 50u);
  WavHeader header = read_header(wav);
  EXPECT_EQ(header.riff, "RIFF");
  EXPECT_EQ(header.wave, "WAVE");
  EXPECT_EQ(header.fmt, "fmt ");
  EXPECT_EQ(header.data, "data");
  // The RIFF size leaves out its own first 8 bytes: 50 - 8 = 42.
  EXPECT_EQ(header.riff_size, 42u);
  EXPECT_EQ(header.fmt_size, 16u);
  EXPECT_EQ(header.format, 1);
  EXPECT_EQ(header.channels, 1);
  EXPECT_EQ(header.rate, 24000u);
  // 24000 frames a second times 2 bytes a frame.
  EXPECT_EQ(header.byte_rate, 48000u);
  EXPECT_EQ(header.block_align, 2);
  EXPECT_EQ(header.bits, 16);
  EXPECT_EQ(header.data_size, 6u);
  // Both audio events appear back to back, although activities came between them. The explicit
  // length 6 is needed because the literal contains zero bytes.
  EXPECT_EQ(wav.substr(44), std::string("\x01\x00\x02\x00\x03\x00", 6));
  EXPECT_TRUE(capture.contains(morv_core::LogLevel::kInfo, "Audio saved: "));
  EXPECT_THROW(morv_test::run(streamer.handle(RealtimeEvent::output_text("late"))),
               morv_core::AttributeError);
  // Nothing buffered since: the file stays.
  morv_test::run(streamer.close());
  EXPECT_EQ(read_file(dir / "out" / "audio.wav"), wav);
}

// Has an independent tool read the recording, and checks that a streamer limited to audio keeps
// text out of the transcript.
TEST(FileOutputStreamer, FfprobeReadsTheRecording) {
  // The shell returns a nonzero status when it cannot find the command.
  if (std::system("command -v ffprobe >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "ffprobe is not installed";
  }
  TempDir dir;
  FileOutputStreamer streamer(std::vector<RealtimeDataType>{RealtimeDataType::kAudio}, dir.path());
  morv_test::run(streamer.initialize(std::make_shared<RealtimeState>()));
  const auto pcm = tone(24000, 1, 0.5);
  morv_test::run(streamer.handle(RealtimeEvent::output_audio(pcm)));
  morv_test::run(streamer.handle(RealtimeEvent::output_text("ignored")));
  morv_test::run(streamer.close());
  EXPECT_EQ(read_file(dir / "output.txt"), "");
  // Fields are printed in ffprobe's own order, not the requested one, so the sample rate comes
  // before the channel count in the answer.
  const std::string command =
      "ffprobe -v error -show_entries stream=codec_name,channels,sample_rate,bits_per_sample "
      "-of csv=p=0 '" +
      (dir / "output.wav").string() + "'";
  FILE* probe = ::popen(command.c_str(), "r");
  ASSERT_NE(probe, nullptr);
  char line[256] = {};
  // If ffprobe prints nothing, fgets returns null and the empty answer fails the comparison.
  std::string answer = std::fgets(line, sizeof(line), probe) ? line : "";
  ::pclose(probe);
  EXPECT_EQ(answer, "pcm_s16le,24000,1,16\n");
}

// Swaps the payload types behind the factories' backs, so each event claims one kind of data and
// holds the other. Neither handle() nor close() may throw; the log is where the failures show.
TEST(FileOutputStreamer, FailuresAreLoggedNotRaised) {
  morv_core::LogCapture capture;
  TempDir dir;
  FileOutputStreamer streamer(std::nullopt, dir.path());
  morv_test::run(streamer.initialize(std::make_shared<RealtimeState>()));
  // Bytes cannot go into the transcript; text cannot go into the recording.
  RealtimeEvent bytes_text = RealtimeEvent::output_text("x");
  bytes_text.data = RealtimeBytes{1};
  morv_test::run(streamer.handle(bytes_text));
  RealtimeEvent text_audio = RealtimeEvent::output_audio({});
  text_audio.data = std::string("not audio");
  morv_test::run(streamer.handle(text_audio));
  morv_test::run(streamer.close());
  EXPECT_TRUE(capture.contains(morv_core::LogLevel::kError, "Failed to write to "));
  EXPECT_TRUE(capture.contains(morv_core::LogLevel::kError, "WAV Writing Error at "));
  // A failed recording leaves no WAV file behind.
  EXPECT_FALSE(std::filesystem::exists(dir / "output.wav"));
}

}  // namespace
}  // namespace morv_inference::realtime_session
