#include "morv_inference/schema/content_policy/internal/audio_codec.hpp"

#include <fcntl.h>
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

extern char** environ;

namespace morv_inference::schema::content_policy::internal {

namespace {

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
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// The allow-list: an attachment's format name (its extension or MIME
// subtype) to FFmpeg's demuxer and muxer names.
const std::map<std::string, FfmpegFormat>& ffmpeg_formats() {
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
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/morv-audio-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
      throw morv_core::OSError("cannot create a temporary directory for audio: " +
                               std::string(std::strerror(errno)));
    }
    path_ = buffer.data();
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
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

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs FFmpeg with `args` (no shell); returns its exit status and the last
// line it wrote to stderr.
std::pair<int, std::string> run_ffmpeg(const std::vector<std::string>& args,
                                       const ScratchDir& scratch) {
  const auto ffmpeg = find_executable("ffmpeg");
  if (!ffmpeg) {
    throw morv_core::OSError("ffmpeg was not found on PATH");
  }
  std::vector<std::string> argv_storage;
  argv_storage.push_back(*ffmpeg);
  for (const char* arg :
       {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-protocol_whitelist", "file"}) {
    argv_storage.push_back(arg);
  }
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : argv_storage)
    argv.push_back(arg.data());
  argv.push_back(nullptr);

  const std::string log_path = scratch.file("ffmpeg.log");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, ffmpeg->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    throw morv_core::OSError("cannot run ffmpeg: " + std::string(std::strerror(spawned)));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR)
      throw morv_core::OSError("cannot wait for ffmpeg");
  }
  std::string log = read_file(log_path);
  while (!log.empty() && (log.back() == '\n' || log.back() == '\r'))
    log.pop_back();
  if (const auto newline = log.rfind('\n'); newline != std::string::npos)
    log.erase(0, newline + 1);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return {code, log};
}

}  // namespace

std::int64_t AudioSegment::frame_count() const {
  const std::size_t frame_width = static_cast<std::size_t>(channels) * sample_width;
  return frame_width == 0 ? 0 : static_cast<std::int64_t>(frames.size() / frame_width);
}

std::int64_t AudioSegment::length_ms() const {
  // Halves go to the even neighbour, as Python's round does.
  return static_cast<std::int64_t>(
      std::nearbyint(1000.0 * static_cast<double>(frame_count()) / sample_rate));
}

AudioSegment AudioSegment::slice(std::optional<std::int64_t> start_ms,
                                 std::optional<std::int64_t> end_ms) const {
  auto frame_at = [&](std::int64_t ms) {
    if (ms < 0)
      ms = std::max<std::int64_t>(0, length_ms() + ms);
    const auto frame = static_cast<std::int64_t>(static_cast<double>(ms) * sample_rate / 1000.0);
    return std::clamp<std::int64_t>(frame, 0, frame_count());
  };
  const std::int64_t first = start_ms ? frame_at(*start_ms) : 0;
  const std::int64_t last = end_ms ? frame_at(*end_ms) : frame_count();
  AudioSegment part = *this;
  const std::size_t frame_width = static_cast<std::size_t>(channels) * sample_width;
  part.frames = last > first ? frames.substr(static_cast<std::size_t>(first) * frame_width,
                                             static_cast<std::size_t>(last - first) * frame_width)
                             : std::string();
  return part;
}

std::optional<FfmpegFormat> ffmpeg_format_for(std::string_view format) {
  const auto& table = ffmpeg_formats();
  const auto found = table.find(morv_core::ascii_lower(format));
  if (found == table.end())
    return std::nullopt;
  return found->second;
}

std::optional<std::string> find_executable(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr)
    return std::nullopt;
  std::string_view dirs(path);
  while (true) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty())
      dir = ".";
    const std::string candidate = dir + "/" + std::string(name);
    struct stat info {};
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

AudioSegment decode_wav(std::string_view data) {
  if (data.size() < 12 || data.substr(0, 4) != "RIFF" || data.substr(8, 4) != "WAVE") {
    throw CouldntDecodeError("Decoding failed: not a RIFF/WAVE file");
  }
  std::optional<AudioSegment> format;
  std::size_t at = 12;
  while (at + 8 <= data.size()) {
    const std::string_view id = data.substr(at, 4);
    const std::size_t size = read_u32(data, at + 4);
    const std::size_t body = at + 8;
    const std::size_t available = std::min(size, data.size() - body);
    if (id == "fmt ") {
      if (available < 16)
        throw CouldntDecodeError("Decoding failed: short fmt chunk");
      std::uint16_t tag = read_u16(data, body);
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
      if ((!pcm_ok && !float_ok) || segment.channels < 1 || segment.channels > 64 ||
          segment.sample_rate < 1 || segment.sample_rate > 1'000'000) {
        throw CouldntDecodeError("Decoding failed: unsupported WAV sample format");
      }
      format = segment;
    } else if (id == "data") {
      if (!format)
        throw CouldntDecodeError("Decoding failed: data before fmt chunk");
      // Streamed WAVs leave the size unset; the data runs to the end then.
      format->frames = std::string(data.substr(body, available));
      const std::size_t frame_width =
          static_cast<std::size_t>(format->channels) * format->sample_width;
      format->frames.resize(format->frames.size() / frame_width * frame_width);
      return *format;
    }
    at = body + size + (size % 2);
    if (at < body)
      break;  // a size that wraps around
  }
  throw CouldntDecodeError("Decoding failed: no data chunk");
}

std::string encode_wav(const AudioSegment& audio) {
  const std::uint16_t block_align = static_cast<std::uint16_t>(audio.channels * audio.sample_width);
  std::string out;
  out.reserve(44 + audio.frames.size());
  out += "RIFF";
  put_u32(out, static_cast<std::uint32_t>(36 + audio.frames.size()));
  out += "WAVEfmt ";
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

AudioSegment decode_audio(std::string_view data, std::string_view format) {
  if (morv_core::ascii_lower(format) == "wav")
    return decode_wav(data);
  const FfmpegFormat& names = allowed_format(format);
  ScratchDir scratch;
  const std::string input = scratch.file("input");
  const std::string output = scratch.file("output.wav");
  write_file(input, data);
  const auto [code, message] = run_ffmpeg(
      {"-f", names.demuxer, "-i", input, "-vn", "-f", "wav", "-acodec", "pcm_s16le", output},
      scratch);
  if (code != 0) {
    throw CouldntDecodeError("Decoding failed. ffmpeg returned error code: " +
                             std::to_string(code) + (message.empty() ? "" : ": " + message));
  }
  return decode_wav(read_file(output));
}

std::string export_audio(const AudioSegment& audio, std::string_view format,
                         const std::optional<std::string>& bitrate) {
  if (morv_core::ascii_lower(format) == "wav")
    return encode_wav(audio);
  const FfmpegFormat& names = allowed_format(format);
  ScratchDir scratch;
  const std::string input = scratch.file("input.wav");
  const std::string output = scratch.file("output");
  write_file(input, encode_wav(audio));
  std::vector<std::string> args = {"-f", "wav", "-i", input};
  if (bitrate) {
    args.insert(args.end(), {"-b:a", *bitrate});
  }
  args.insert(args.end(), {"-f", names.muxer, output});
  const auto [code, message] = run_ffmpeg(args, scratch);
  if (code != 0) {
    throw CouldntEncodeError("Encoding failed. ffmpeg returned error code: " +
                             std::to_string(code) + (message.empty() ? "" : ": " + message));
  }
  return read_file(output);
}

}  // namespace morv_inference::schema::content_policy::internal
