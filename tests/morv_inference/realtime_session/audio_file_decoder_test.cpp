#include "morv_inference/realtime_session/internal/audio_file_decoder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_inference/realtime_session/internal/wav_writer.hpp"
#include "tests/morv_inference/realtime_session/realtime_fixtures.hpp"
#include "tests/support/fake_http_server.hpp"

namespace morv_inference::realtime_session::internal {
namespace {

using morv_test::realtime::read_file;
using morv_test::realtime::TempDir;
using schema::RealtimeBytes;

// `seconds` of a 440 Hz tone as 16-bit mono PCM at 16 kHz, the decoder's own
// format, so decoding gives the samples back as they are.
RealtimeBytes tone(double seconds) {
  RealtimeBytes bytes;
  const int frames = static_cast<int>(16000 * seconds);
  for (int i = 0; i < frames; ++i) {
    const auto sample = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 16000.0));
    bytes.push_back(static_cast<std::uint8_t>(sample & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xFF));
  }
  return bytes;
}

RealtimeBytes decode_all(const std::string& path) {
  AudioFileDecoder decoder(path);
  RealtimeBytes all;
  while (std::optional<RealtimeBytes> chunk = decoder.next_chunk()) {
    all.insert(all.end(), chunk->begin(), chunk->end());
  }
  const RealtimeBytes tail = decoder.flush();
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

// The process's working directory is `path` while this lives.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& path)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path previous_;
};

// Standard input is a pipe holding `bytes` while this lives.
class PipedStdin {
 public:
  explicit PipedStdin(const std::string& bytes) : saved_(::dup(STDIN_FILENO)) {
    int ends[2];
    if (saved_ < 0 || ::pipe(ends) != 0) {
      throw std::runtime_error("cannot make a pipe");
    }
    read_end_ = ends[0];
    if (::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("the pipe does not hold the bytes");
    }
    ::close(ends[1]);
    ::dup2(read_end_, STDIN_FILENO);
    ::fcntl(read_end_, F_SETFL, ::fcntl(read_end_, F_GETFL) | O_NONBLOCK);
  }
  ~PipedStdin() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
    ::close(read_end_);
  }
  PipedStdin(const PipedStdin&) = delete;
  PipedStdin& operator=(const PipedStdin&) = delete;

  // What nobody has read of the bytes; reading them here empties the pipe.
  std::size_t unread() const {
    std::size_t count = 0;
    char buffer[4096];
    for (ssize_t got; (got = ::read(read_end_, buffer, sizeof(buffer))) > 0;) {
      count += static_cast<std::size_t>(got);
    }
    return count;
  }

 private:
  int saved_;
  int read_end_ = -1;
};

// A file name is a file name: one that reads like a URL, a pipe or one of
// FFmpeg's protocols names a local file, which is read as it is, and when no
// such file exists the name is refused. Nothing is fetched over the network
// and nothing is read from standard input.
TEST(AudioFileDecoder, OpensLocalFilesOnlyWhateverTheirNamesLookLike) {
  TempDir dir;
  const RealtimeBytes local = tone(0.1);
  write_wav_file(dir / "elsewhere.wav", {1, 2, 16000}, tone(0.25));
  const std::string elsewhere = read_file(dir / "elsewhere.wav");
  morv_test::FakeHttpServer server;
  for (const char* path : {"/seg.wav", "/a.wav", "/b.wav"}) {
    server.route("GET", path, morv_test::Reply::text(elsewhere, "audio/wav"));
  }
  const std::string origin = server.base_url();
  PipedStdin input(elsewhere);
  struct Case {
    std::string name;
    bool exists;
  };
  const std::vector<Case> cases = {
      {origin + "/seg.wav", true},
      {"pipe:0", true},
      {"concat:" + origin + "/a.wav|" + origin + "/b.wav", true},
      {"subfile,,start,0,end,0,,:" + origin + "/seg.wav", true},
      {origin + "/b.wav", false},
      {"pipe:", false},
  };
  const WorkingDirectory inside(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.exists) {
      const std::filesystem::path file = dir.path() / c.name;
      std::filesystem::create_directories(file.parent_path());
      write_wav_file(file, {1, 2, 16000}, local);
      EXPECT_EQ(decode_all(c.name), local);
    } else {
      EXPECT_THROW(decode_all(c.name), morv_core::RuntimeError);
    }
  }
  EXPECT_EQ(server.request_count(), 0u);
  EXPECT_EQ(input.unread(), elsewhere.size());
}

}  // namespace
}  // namespace morv_inference::realtime_session::internal
