/*
 * Turns audio bytes into raw frames and back, handling WAV in this process and other listed
 * formats through an FFmpeg child process. To decode, the input goes to a scratch file, FFmpeg
 * writes WAV to a pipe, the header is parsed from the first bytes and a sink takes the samples as
 * they arrive. To encode, FFmpeg writes a scratch file that is read back under a size limit. A
 * segment may hold only a window of the audio: it counts the frames dropped before and after, so
 * lengths and positions still refer to the whole. The scratch directory must outlive the run that
 * uses it, and a deadline bounds reading from the child.
 */
#include "morv_inference/schema/content_policy/internal/audio_codec.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <vector>

#include "morv_core/ascii.hpp"

// POSIX leaves this declaration to the program; it is passed on so that FFmpeg inherits this
// process's environment.
extern char** environ;

namespace morv_inference::schema::content_policy::internal {

namespace {

// Reads low byte first, as WAV stores its numbers. The step through unsigned char stops bytes of
// 0x80 and above from being sign-extended over the others. The caller makes sure that four bytes
// exist at `at`.
std::uint32_t read_u32(std::string_view data, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3])) << 24;
}

std::uint16_t read_u16(std::string_view data, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                    static_cast<unsigned char>(data[at + 1]) << 8);
}

// Writes the low byte first on a machine of either byte order: 44100, or 0xAC44, comes out as 44
// AC 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
// This tag says that the real one sits further on in the fmt chunk; read_wav_layout looks it up
// there.
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// The allow-list: an attachment's format name (its extension or MIME
// subtype) to FFmpeg's demuxer and muxer names.
const std::map<std::string, FfmpegFormat>& ffmpeg_formats() {
  // Keys are lower case because lookups lower the name first. Reading and writing names can
  // differ: "m4a" is read with "mov" and written with "ipod".
  static const std::map<std::string, FfmpegFormat> table = {
      {"3gp", {"mov", "3gp"}},      {"3gpp", {"mov", "3gp"}},
      {"aac", {"aac", "adts"}},     {"ac3", {"ac3", "ac3"}},
      {"aif", {"aiff", "aiff"}},    {"aiff", {"aiff", "aiff"}},
      {"amr", {"amr", "amr"}},      {"au", {"au", "au"}},
      {"basic", {"au", "au"}},      {"flac", {"flac", "flac"}},
      {"m4a", {"mov", "ipod"}},     {"mka", {"matroska", "matroska"}},
      {"mp2", {"mp3", "mp2"}},      {"mp3", {"mp3", "mp3"}},
      {"mp4", {"mov", "mp4"}},      {"mpeg", {"mp3", "mp3"}},
      {"mpga", {"mp3", "mp3"}},     {"oga", {"ogg", "ogg"}},
      {"ogg", {"ogg", "ogg"}},      {"opus", {"ogg", "opus"}},
      {"vnd.wave", {"wav", "wav"}}, {"wav", {"wav", "wav"}},
      {"wave", {"wav", "wav"}},     {"webm", {"matroska", "webm"}},
      {"wma", {"asf", "asf"}},      {"x-aac", {"aac", "adts"}},
      {"x-aiff", {"aiff", "aiff"}}, {"x-flac", {"flac", "flac"}},
      {"x-m4a", {"mov", "ipod"}},   {"x-matroska", {"matroska", "matroska"}},
      {"x-ms-wma", {"asf", "asf"}}, {"x-wav", {"wav", "wav"}},
  };
  return table;
}

// The reference points into the static table, so it stays valid. ffmpeg_format_for does the same
// lookup without throwing.
const FfmpegFormat& allowed_format(std::string_view format) {
  const auto& table = ffmpeg_formats();
  const auto found = table.find(morv_core::ascii_lower(format));
  if (found == table.end()) {
    throw morv_core::ValueError("Audio format '" + std::string(format) +
                                "' is not supported: only audio files are decoded, never "
                                "playlists or references to other files.");
  }
  return found->second;
}

// A private directory for one FFmpeg run, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    // An empty TMPDIR counts as unset; otherwise the path would begin at the root directory.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/morv-audio-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer ending in a
    // zero byte.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
      throw morv_core::OSError("cannot create a temporary directory for audio: " +
                               std::string(std::strerror(errno)));
    }
    path_ = buffer.data();
  }
  // The error_code form keeps a failed removal from throwing, which in a destructor during
  // unwinding would end the program.
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would remove the directory while the other object still used it.
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  std::string file(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

void write_file(const std::string& path, std::string_view data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out)
    throw morv_core::OSError("cannot write the temporary audio file");
}

// The file's bytes; more than `limit` of them is an error rather than an
// allocation.
std::string read_file(const std::string& path, std::size_t limit) {
  // Opening at the end makes tellg give the file's size. A file that cannot be opened reads as
  // empty.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in)
    return {};
  const auto size = static_cast<std::size_t>(in.tellg());
  // Checked before the string is allocated, so an oversized file costs no memory.
  if (size > limit) {
    throw morv_core::ValueError("FFmpeg wrote " + std::to_string(size) +
                                " bytes of audio, more than the " + std::to_string(limit) +
                                " bytes allowed.");
  }
  std::string out(size, '\0');
  in.seekg(0);
  in.read(out.data(), static_cast<std::streamsize>(size));
  return out;
}

// The last line of a log that may be long (one line per damaged frame).
std::string last_line(const std::string& path) {
  // Only this many bytes at the end are read, so a longer last line loses its beginning.
  constexpr std::streamoff kTail = 4096;
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in)
    return {};
  const std::streamoff size = in.tellg();
  in.seekg(std::max<std::streamoff>(0, size - kTail));
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Line ends at the tail go first; otherwise the search below would find the final newline and
  // leave nothing. "a\nb\n" gives "b".
  while (!log.empty() && (log.back() == '\n' || log.back() == '\r'))
    log.pop_back();
  if (const auto newline = log.rfind('\n'); newline != std::string::npos)
    log.erase(0, newline + 1);
  return log;
}

// One run of FFmpeg (no shell), its standard output on a pipe read against
// a deadline. A run that is dropped unfinished is killed and reaped, so no
// exception path leaves a process behind.
class FfmpegRun {
 public:
  // Starts the child with its input closed off, its output on a pipe and its errors in a log file.
  // The clock starts before the executable is looked up, so start-up counts against the deadline.
  FfmpegRun(const std::vector<std::string>& args, const ScratchDir& scratch,
            std::chrono::milliseconds deadline)
      : log_path_(scratch.file("ffmpeg.log")),
        deadline_(std::chrono::steady_clock::now() + deadline),
        budget_(deadline) {
    const auto ffmpeg = find_executable("ffmpeg");
    if (!ffmpeg)
      throw morv_core::OSError("ffmpeg was not found on PATH");
    std::vector<std::string> argv_storage;
    argv_storage.push_back(*ffmpeg);
    // These precede the caller's arguments because FFmpeg applies an input option to the next file
    // named, so the protocol list governs the caller's -i. The log level keeps the file to errors,
    // which finish() quotes.
    for (const char* arg :
         {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-protocol_whitelist", "file"}) {
      argv_storage.push_back(arg);
    }
    argv_storage.insert(argv_storage.end(), args.begin(), args.end());
    // The pointers lead into argv_storage, which must not grow or go away until the spawn below is
    // done.
    std::vector<char*> argv;
    for (auto& arg : argv_storage)
      argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipe_fds[2];
    // Close-on-exec keeps both ends out of other children started at the same time; one holding
    // the write end would delay the end of the stream. The duplicate made for standard output does
    // not carry the flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0)
      throw morv_core::OSError("cannot run ffmpeg: " + std::string(std::strerror(errno)));
    read_fd_ = pipe_fds[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    // Errors go to a file because nobody reads them during the run; a second pipe could fill up
    // and block FFmpeg.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path_.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int spawned =
        ::posix_spawn(&pid_, ffmpeg->c_str(), &actions, nullptr, argv.data(), environ);
    // The parent then closes its own write end. While that stayed open, reading would not reach
    // the end even after FFmpeg had exited.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    // posix_spawn returns its error code instead of setting errno. The read end is closed by hand,
    // as no destructor runs for an object whose constructor throws.
    if (spawned != 0) {
      pid_ = -1;
      ::close(read_fd_);
      throw morv_core::OSError("cannot run ffmpeg: " + std::string(std::strerror(spawned)));
    }
  }

  // Kills and reaps a run still in progress before closing the pipe; after finish() or stop() only
  // the close has an effect.
  ~FfmpegRun() {
    stop();
    ::close(read_fd_);
  }

  FfmpegRun(const FfmpegRun&) = delete;
  FfmpegRun& operator=(const FfmpegRun&) = delete;

  // The next bytes of its standard output into `buffer`; 0 at the end.
  std::size_t read(char* buffer, std::size_t size) {
    while (true) {
      // Worked out again on each pass, so interrupted waits do not extend the deadline.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline_ - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        throw_timeout();
      pollfd ready{read_fd_, POLLIN, 0};
      // The remaining time was rounded down, so one millisecond is added to avoid waking just
      // before the deadline. The cap keeps the value within an int.
      const int polled =
          ::poll(&ready, 1,
                 static_cast<int>(std::min<std::int64_t>(left.count() + 1, std::int64_t{1} << 30)));
      if (polled < 0 && errno != EINTR)
        throw morv_core::OSError("cannot read from ffmpeg: " + std::string(std::strerror(errno)));
      // A timeout or a signal brings the loop back to the deadline check, which decides whether to
      // go on.
      if (polled <= 0)
        continue;
      // The poll result is not looked at further: a closed pipe also makes poll return, and this
      // read then gives the 0 that marks the end.
      const ssize_t got = ::read(read_fd_, buffer, size);
      if (got >= 0)
        return static_cast<std::size_t>(got);
      if (errno != EINTR && errno != EAGAIN)
        throw morv_core::OSError("cannot read from ffmpeg: " + std::string(std::strerror(errno)));
    }
  }

  // Drains what is left of its output and waits for it to end; its exit
  // status and the last line of its log.
  std::pair<int, std::string> finish() {
    // Emptied first because FFmpeg blocks on a full pipe; waiting for its exit without reading
    // could hang both processes.
    char sink[4096];
    while (read(sink, sizeof sink) > 0) {
    }
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
      if (errno != EINTR)
        throw morv_core::OSError("cannot wait for ffmpeg");
    }
    // Marks the child as reaped. Its number may be reused, and the destructor must not send a kill
    // to a stranger.
    pid_ = -1;
    // A run ended by a signal has no exit code and is reported as -1, which callers treat as
    // failure like other non-zero codes.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return {code, last_line(log_path_)};
  }

  // Can be called repeatedly, since it does nothing once pid_ is cleared. The wait after the kill
  // is needed so that no zombie process remains.
  void stop() noexcept {
    if (pid_ <= 0)
      return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  [[noreturn]] void throw_timeout() {
    // Stopped before the throw, so the child is gone by the time the caller sees the error.
    stop();
    throw morv_core::TimeoutError("ffmpeg did not finish within " +
                                  std::to_string(budget_.count()) + " ms; the run was stopped.");
  }

  std::string log_path_;
  std::chrono::steady_clock::time_point deadline_;
  std::chrono::milliseconds budget_;
  pid_t pid_ = -1;
  int read_fd_ = -1;
};

// Collects decoded frames under the limits: holds the window the caller
// asked for, counts the rest and tells when to stop.
class FrameSink {
 public:
  // Takes the sample format from a parsed header, whose checks guarantee a frame width above zero
  // for the divisions below. The limits are kept by reference and must outlive the sink.
  FrameSink(const AudioSegment& format, const DecodeLimits& limits)
      : segment_(format), limits_(limits), width_(format.frame_width()) {
    segment_.frames.clear();
    // With a window of zero, hold_frames_ stays 0: frames are counted but none are kept.
    if (limits.hold_ms && *limits.hold_ms > 0) {
      // A millisecond and two frames more than asked, so that rounding in a
      // later slice stays inside the window.
      const std::int64_t rate = format.sample_rate;
      // One second at 44100 Hz gives 44100 + 44 + 2 = 44146 frames.
      hold_frames_ = *limits.hold_ms * rate / 1000 + rate / 1000 + 2;
    }
  }

  // False once enough was decoded (`stop_after_ms`).
  bool add(std::string_view bytes) {
    // Chunks may end inside a frame, so the leftover bytes are completed from the next chunk
    // first. With 4-byte frames, a chunk of 10 bytes gives two frames and leaves 2 bytes waiting.
    if (!pending_.empty()) {
      const std::size_t need = static_cast<std::size_t>(width_) - pending_.size();
      const std::size_t take = std::min(need, bytes.size());
      pending_.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      // The chunk was too small to complete even this frame, so it is used up and there is nothing
      // to count yet.
      if (pending_.size() < static_cast<std::size_t>(width_))
        return true;
      add_frames(pending_);
      pending_.clear();
    }
    const std::size_t whole = bytes.size() / static_cast<std::size_t>(width_) * width_;
    add_frames(bytes.substr(0, whole));
    pending_.assign(bytes.substr(whole));
    // Comparing products avoids a rounding division. At 8000 Hz and a limit of 1000 ms, 8000
    // frames still continue and 8001 stop. The chunk has already been taken in by then.
    if (limits_.stop_after_ms &&
        total_frames_ * 1000 > *limits_.stop_after_ms * std::int64_t{segment_.sample_rate}) {
      segment_.complete = false;
      return false;
    }
    return true;
  }

  // Moves the segment out, so it is to be called once, at the end. Bytes of an incomplete last
  // frame are dropped.
  AudioSegment finish() {
    const std::int64_t held = static_cast<std::int64_t>(segment_.frames.size()) / width_;
    // add_frames trims late, so the surplus is cut here to leave exactly the window.
    if (limits_.hold_ms && limits_.hold_end && held > hold_frames_) {
      segment_.frames.erase(0, static_cast<std::size_t>((held - hold_frames_) * width_));
    }
    const std::int64_t kept = static_cast<std::int64_t>(segment_.frames.size()) / width_;
    // The dropped frames lie before the window when the end is held and after it otherwise. The
    // counts on both sides plus the kept frames still add up to the total seen.
    if (limits_.hold_end) {
      segment_.frames_before = total_frames_ - kept;
    } else {
      segment_.frames_after = total_frames_ - kept;
    }
    return std::move(segment_);
  }

 private:
  // Expects whole frames, which add() ensures, and counts them all before deciding which to keep.
  void add_frames(std::string_view frames) {
    const std::int64_t count = static_cast<std::int64_t>(frames.size()) / width_;
    total_frames_ += count;
    if (!limits_.hold_ms) {
      segment_.frames.append(frames);
    } else if (limits_.hold_end) {
      segment_.frames.append(frames);
      const std::int64_t held = static_cast<std::int64_t>(segment_.frames.size()) / width_;
      // Trimmed in batches, so that holding the end costs amortised time.
      if (held > 2 * hold_frames_ + 4096) {
        segment_.frames.erase(0, static_cast<std::size_t>((held - hold_frames_) * width_));
      }
    } else {
      const std::int64_t held = static_cast<std::int64_t>(segment_.frames.size()) / width_;
      // Takes only what still fits: with a window of 44146 and 44000 held, 146 of 1000 new frames
      // are kept, and later calls take 0.
      const std::int64_t take = std::clamp<std::int64_t>(hold_frames_ - held, 0, count);
      segment_.frames.append(frames.substr(0, static_cast<std::size_t>(take * width_)));
    }
    // Holding the end keeps up to twice the window between trims; only the
    // window counts.
    const std::size_t window =
        limits_.hold_ms && limits_.hold_end
            ? std::min(segment_.frames.size(), static_cast<std::size_t>(hold_frames_ * width_))
            : segment_.frames.size();
    if (window > limits_.max_held_bytes) {
      throw morv_core::ValueError(
          "Audio decodes to more than " + std::to_string(limits_.max_held_bytes) +
          " bytes of samples, more than can be held to process it; it is refused.");
    }
  }

  AudioSegment segment_;
  const DecodeLimits& limits_;
  std::int64_t width_;
  std::int64_t hold_frames_ = 0;
  // Frames seen so far, kept or not.
  std::int64_t total_frames_ = 0;
  // The start of a frame cut by a chunk boundary, shorter than one frame between calls.
  std::string pending_;
};

// The format of a WAV header and where its samples start. Header bytes
// only: the samples are not copied.
struct WavLayout {
  // Carries rate, channels and sample type only; its frames are empty.
  AudioSegment format;
  std::size_t data_offset = 0;
  std::size_t data_size = 0;  // to the end of `data` when the header leaves it unset
};

// None while `data` is too short to tell (a stream still arriving).
std::optional<WavLayout> read_wav_layout(std::string_view data, bool whole) {
  // Walks the chunks from byte 12 on each call, remembering nothing between calls. With `whole`
  // set it returns a layout or throws, and nullopt is left to the streaming case.
  if (data.size() < 12) {
    if (whole)
      throw CouldntDecodeError("Decoding failed: not a RIFF/WAVE file");
    return std::nullopt;
  }
  if (data.substr(0, 4) != "RIFF" || data.substr(8, 4) != "WAVE") {
    throw CouldntDecodeError("Decoding failed: not a RIFF/WAVE file");
  }
  std::optional<AudioSegment> format;
  std::size_t at = 12;
  while (at + 8 <= data.size()) {
    const std::string_view id = data.substr(at, 4);
    const std::size_t size = read_u32(data, at + 4);
    const std::size_t body = at + 8;
    // The declared size may exceed what is there, so reads go by the bytes actually present.
    const std::size_t available = std::min(size, data.size() - body);
    if (id == "fmt ") {
      if (available < 16) {
        // A fmt chunk cut off by the end of the stream so far may still be completed; one declared
        // shorter than 16 bytes cannot be.
        if (!whole && available < size)
          return std::nullopt;
        throw CouldntDecodeError("Decoding failed: short fmt chunk");
      }
      std::uint16_t tag = read_u16(data, body);
      // In the extensible form the real tag is the first two bytes of the sub-format at offset 24,
      // so 26 bytes must be present.
      if (tag == kFormatExtensible && available >= 26)
        tag = read_u16(data, body + 24);
      AudioSegment segment;
      segment.channels = read_u16(data, body + 2);
      segment.sample_rate = static_cast<int>(read_u32(data, body + 4));
      const int bits = read_u16(data, body + 14);
      segment.sample_width = bits / 8;
      segment.is_float = tag == kFormatFloat;
      const bool pcm_ok =
          tag == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
      const bool float_ok = tag == kFormatFloat && (bits == 32 || bits == 64);
      // These ranges keep the frame width between 1 and 512 bytes. A rate too large for an int
      // turns negative in the cast above and fails here as well.
      if ((!pcm_ok && !float_ok) || segment.channels < 1 || segment.channels > 64 ||
          segment.sample_rate < 1 || segment.sample_rate > 1'000'000) {
        throw CouldntDecodeError("Decoding failed: unsupported WAV sample format");
      }
      format = segment;
    } else if (id == "data") {
      // Samples cannot be interpreted without their format, so fmt has to come first.
      if (!format)
        throw CouldntDecodeError("Decoding failed: data before fmt chunk");
      // Streamed WAVs leave the size unset; the data runs to the end then.
      return WavLayout{*format, body, available};
    }
    // A chunk still arriving cannot be stepped over yet; the caller adds more bytes and asks
    // again.
    if (!whole && body + size > data.size())
      return std::nullopt;
    // Chunks are padded to an even length: one of 5 bytes takes up 6.
    at = body + size + (size % 2);
    if (at < body)
      break;  // a size that wraps around
  }
  if (!whole)
    return std::nullopt;
  throw CouldntDecodeError("Decoding failed: no data chunk");
}

}  // namespace

// Bytes for one sample of every channel: 16-bit stereo gives 4.
std::int64_t AudioSegment::frame_width() const {
  return static_cast<std::int64_t>(channels) * sample_width;
}

// Includes frames that were counted but not kept, so a windowed segment reports the length of the
// audio it came from. A width of zero, as with no channels, counts as nothing held.
std::int64_t AudioSegment::frame_count() const {
  const std::int64_t width = frame_width();
  const std::int64_t held = width == 0 ? 0 : static_cast<std::int64_t>(frames.size()) / width;
  return frames_before + held + frames_after;
}

// At 8000 Hz, 4 frames are 0.5 ms and give 0, while 12 frames are 1.5 ms and give 2.
std::int64_t AudioSegment::length_ms() const {
  // Halves go to the even neighbour, as Python's round does.
  return static_cast<std::int64_t>(
      std::nearbyint(1000.0 * static_cast<double>(frame_count()) / sample_rate));
}

// Times refer to the whole audio, not to the held window. A negative time counts from the end and
// one past the end is clamped.
AudioSegment AudioSegment::slice(std::optional<std::int64_t> start_ms,
                                 std::optional<std::int64_t> end_ms) const {
  auto frame_at = [&](std::int64_t ms) {
    // -500 on 3000 ms of audio means 2500; going back beyond the start gives 0.
    if (ms < 0)
      ms = std::max<std::int64_t>(0, length_ms() + ms);
    const auto frame = static_cast<std::int64_t>(static_cast<double>(ms) * sample_rate / 1000.0);
    return std::clamp<std::int64_t>(frame, 0, frame_count());
  };
  const std::int64_t first = start_ms ? frame_at(*start_ms) : 0;
  const std::int64_t last = end_ms ? frame_at(*end_ms) : frame_count();
  AudioSegment part = *this;
  // The slice stands as complete audio of its own, so export_audio accepts it even when its source
  // was only a window.
  part.frames_before = 0;
  part.frames_after = 0;
  part.complete = true;
  part.frames.clear();
  // An empty or reversed range gives an empty segment, and this is tested before asking whether
  // the frames were kept.
  if (last <= first)
    return part;
  const std::int64_t held_end = frame_count() - frames_after;
  // Raises rather than returning less audio than was asked for.
  if (first < frames_before || last > held_end) {
    throw morv_core::RuntimeError("the audio slice reaches frames that were not kept");
  }
  const std::size_t width = static_cast<std::size_t>(frame_width());
  // Moves from positions in the whole audio to positions in the held bytes. With 1000 frames
  // dropped before and 4-byte frames, frames 1200 to 1500 start at byte 800 and take 1200 bytes.
  part.frames = frames.substr(static_cast<std::size_t>(first - frames_before) * width,
                              static_cast<std::size_t>(last - first) * width);
  return part;
}

std::optional<FfmpegFormat> ffmpeg_format_for(std::string_view format) {
  const auto& table = ffmpeg_formats();
  const auto found = table.find(morv_core::ascii_lower(format));
  if (found == table.end())
    return std::nullopt;
  return found->second;
}

// Looks through PATH in order and returns the first match, since the posix_spawn call above takes
// a path and does no search.
std::optional<std::string> find_executable(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr)
    return std::nullopt;
  std::string_view dirs(path);
  while (true) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    // An empty entry in PATH stands for the current directory.
    if (dir.empty())
      dir = ".";
    const std::string candidate = dir + "/" + std::string(name);
    struct stat info {};
    // The test for a regular file is needed because directories can also pass the execute check.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string_view::npos)
      break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

AudioSegment decode_wav(std::string_view data, const DecodeLimits& limits) {
  // With `whole` set the parser throws instead of returning nullopt, so the result can be
  // dereferenced directly.
  const WavLayout layout = *read_wav_layout(data, true);
  FrameSink sink(layout.format, limits);
  // All the samples go in at once, so the stop signal that add() returns has nothing left to stop.
  sink.add(data.substr(layout.data_offset, layout.data_size));
  return sink.finish();
}

// Writes a 44-byte header followed by the held frames, in the layout that read_wav_layout reads
// back.
std::string encode_wav(const AudioSegment& audio) {
  const std::uint16_t block_align = static_cast<std::uint16_t>(audio.channels * audio.sample_width);
  std::string out;
  out.reserve(44 + audio.frames.size());
  out += "RIFF";
  // This size leaves out the first 8 bytes, hence 36 and not 44. One second of 16-bit stereo at
  // 44100 Hz holds 176,400 bytes, and 176,436 is written here.
  put_u32(out, static_cast<std::uint32_t>(36 + audio.frames.size()));
  out += "WAVEfmt ";
  // The plain 16-byte fmt chunk is used even for audio that arrived in the extensible form.
  put_u32(out, 16);
  put_u16(out, audio.is_float ? kFormatFloat : kFormatPcm);
  put_u16(out, static_cast<std::uint16_t>(audio.channels));
  put_u32(out, static_cast<std::uint32_t>(audio.sample_rate));
  put_u32(out, static_cast<std::uint32_t>(audio.sample_rate) * block_align);
  put_u16(out, block_align);
  put_u16(out, static_cast<std::uint16_t>(audio.sample_width * 8));
  out += "data";
  put_u32(out, static_cast<std::uint32_t>(audio.frames.size()));
  out += audio.frames;
  return out;
}

// Only the name "wav" is decoded in this process and keeps its sample width. Other names, "wave"
// and "x-wav" among them, go through FFmpeg and come back as 16-bit samples.
AudioSegment decode_audio(std::string_view data, std::string_view format,
                          const DecodeLimits& limits) {
  if (morv_core::ascii_lower(format) == "wav")
    return decode_wav(data, limits);
  // Looked up first, so an unsupported format fails before a directory or a process is created.
  const FfmpegFormat& names = allowed_format(format);
  // Declared before the run so that it is destroyed after it: the process is gone when its files
  // are removed.
  ScratchDir scratch;
  const std::string input = scratch.file("input");
  write_file(input, data);
  // Naming the demuxer stops FFmpeg from guessing the type from the content. -vn leaves out
  // pictures such as cover art, and dropping the metadata keeps tags out of the WAV header parsed
  // below.
  FfmpegRun run({"-f", names.demuxer, "-i", input, "-vn", "-map_metadata", "-1", "-f", "wav",
                 "-acodec", "pcm_s16le", "pipe:1"},
                scratch, limits.deadline);
  // The header is read whole first; the samples after it go to the sink as
  // they arrive.
  constexpr std::size_t kMaxHeader = 1 << 16;
  std::vector<char> buffer(1 << 16);
  std::string head;
  std::optional<FrameSink> sink;
  bool more = true;
  while (more) {
    const std::size_t got = run.read(buffer.data(), buffer.size());
    if (got == 0)
      break;
    const std::string_view chunk(buffer.data(), got);
    if (sink) {
      more = sink->add(chunk);
      continue;
    }
    head.append(chunk);
    std::optional<WavLayout> layout;
    try {
      // Parsed again from the start with each chunk until the samples begin, which is cheap as the
      // header is small.
      layout = read_wav_layout(head, false);
    } catch (const CouldntDecodeError&) {
      break;  // FFmpeg failed; its exit status and log say why
    }
    if (layout) {
      sink.emplace(layout->format, limits);
      // The last header chunk usually carries samples too, so what follows the header is passed on
      // before the buffer is cleared. The declared data size is not used, as the stream's end
      // marks the end of the samples.
      more = sink->add(std::string_view(head).substr(layout->data_offset));
      head.clear();
    } else if (head.size() > kMaxHeader) {
      // No samples within 64 KiB means that this is no usable header; the missing sink then leads
      // to the error below.
      break;
    }
  }
  // The sink has enough, so the rest is not worth decoding. The run is killed, and its exit status
  // would say nothing about the audio.
  if (sink && !more) {
    run.stop();
    return sink->finish();
  }
  const auto [code, message] = run.finish();
  // A failed run is refused even if samples arrived, so a damaged file is not taken for a shorter
  // one. A run that succeeds without a usable header fails here too.
  if (code != 0 || !sink) {
    throw CouldntDecodeError("Decoding failed. ffmpeg returned error code: " +
                             std::to_string(code) + (message.empty() ? "" : ": " + message));
  }
  return sink->finish();
}

namespace {

// Runs FFmpeg from `input` to a file in `format`; the file's bytes.
std::string encode_file(const ScratchDir& scratch, std::vector<std::string> args,
                        std::string_view format, std::chrono::milliseconds deadline) {
  const FfmpegFormat& names = allowed_format(format);
  const std::string output = scratch.file("output");
  // The output name comes last, because FFmpeg applies the options in front of it to that file.
  args.insert(args.end(), {"-f", names.muxer, output});
  FfmpegRun run(args, scratch, deadline);
  // No audio is expected on the pipe here; reading it to its end is what holds the run to its
  // deadline.
  const auto [code, message] = run.finish();
  if (code != 0) {
    throw CouldntEncodeError("Encoding failed. ffmpeg returned error code: " +
                             std::to_string(code) + (message.empty() ? "" : ": " + message));
  }
  return read_file(output, kMaxHeldAudioBytes);
}

}  // namespace

std::string export_audio(const AudioSegment& audio, std::string_view format,
                         const std::optional<std::string>& bitrate,
                         std::chrono::milliseconds deadline) {
  // A window or an early stop would yield a file that is silently too short, so it is refused.
  if (audio.frames_before != 0 || audio.frames_after != 0 || !audio.complete) {
    throw morv_core::ValueError("only audio that was decoded and kept whole can be exported");
  }
  if (morv_core::ascii_lower(format) == "wav")
    return encode_wav(audio);
  // Called for its exception alone, so a bad format fails before the samples are written to disk.
  allowed_format(format);
  ScratchDir scratch;
  const std::string input = scratch.file("input.wav");
  write_file(input, encode_wav(audio));
  std::vector<std::string> args = {"-f", "wav", "-i", input};
  // Without a bitrate, the choice is left to FFmpeg's default for the output format.
  if (bitrate) {
    args.insert(args.end(), {"-b:a", *bitrate});
  }
  return encode_file(scratch, std::move(args), format, deadline);
}

// Decodes and encodes in a single FFmpeg run, so the raw samples do not pass through this process,
// unlike decode_audio followed by export_audio.
std::string transcode_audio(std::string_view data, std::string_view format,
                            const std::string& bitrate, std::chrono::milliseconds deadline) {
  // WAV has no bitrate: what comes back is its samples written out again.
  if (morv_core::ascii_lower(format) == "wav")
    return encode_wav(decode_wav(data));
  const FfmpegFormat& names = allowed_format(format);
  ScratchDir scratch;
  const std::string input = scratch.file("input");
  write_file(input, data);
  return encode_file(scratch, {"-f", names.demuxer, "-i", input, "-vn", "-b:a", bitrate}, format,
                     deadline);
}

}  // namespace morv_inference::schema::content_policy::internal
