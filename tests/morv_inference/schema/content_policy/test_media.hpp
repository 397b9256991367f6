// Small images and sounds made by the tests themselves.
#pragma once

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morv_inference/schema/attachment/attachment.hpp"
#include "morv_inference/schema/content_policy/internal/audio_codec.hpp"

// Builds test media in memory: PNGs framed chunk by chunk around zlib output, PCM tones computed
// from a sine, and whatever a spawned ffmpeg writes to a temporary directory. Both PNG makers
// deflate their own rows and hand them to rgb_png, which adds the signature and the checksummed
// chunks. ffmpeg_lavfi reads its output into a string before TempDir deletes the directory. The
// child process inherits this environment, so a PATH set by ScopedPath affects it too.
extern char** environ;

namespace content_policy_test {

// Most significant byte first: 0x01020304 is appended as 01 02 03 04. The shift counter is signed
// so that it can go below zero and end the loop.
inline void put_be32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>(value >> shift));
}

inline void put_chunk(std::string& out, std::string_view type, const std::string& body) {
  // The length counts the body alone, while the checksum below covers the type and the body
  // together. An empty body gives length 0 and the checksum of the four type bytes.
  put_be32(out, static_cast<std::uint32_t>(body.size()));
  std::string typed = std::string(type) + body;
  out += typed;
  put_be32(out, static_cast<std::uint32_t>(
                    crc32(0, reinterpret_cast<const Bytef*>(typed.data()), typed.size())));
}

// An 8-bit RGB PNG around its deflated rows.
inline std::string rgb_png(std::uint32_t width, std::uint32_t height, const std::string& packed) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put_be32(header, width);
  put_be32(header, height);
  // The explicit length keeps the zero bytes, which would otherwise end the string after the
  // second byte. The header comes to 4 + 4 + 5 = 13 bytes.
  header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
  put_chunk(png, "IHDR", header);
  put_chunk(png, "IDAT", packed);
  put_chunk(png, "IEND", "");
  return png;
}

// An RGB PNG; `noise` fills it with pixels that barely compress, so that its
// byte size follows its area.
inline std::string make_png(std::uint32_t width, std::uint32_t height, bool noise = false) {
  std::string raw;
  // A row is one filter byte and three bytes per pixel: 2x3 pixels need (2 * 3 + 1) * 3 = 21
  // bytes.
  raw.reserve((width * 3 + 1) * height);
  // A fixed seed gives the same pixels on each run.
  std::uint32_t state = 12345;
  for (std::uint32_t y = 0; y < height; ++y) {
    // Filter type 0 means that the row's bytes are stored as they are.
    raw.push_back('\0');
    for (std::uint32_t x = 0; x < width * 3; ++x) {
      if (noise) {
        // The unsigned product wraps at 32 bits. The top byte is used because the low bits of such
        // a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        raw.push_back(static_cast<char>(state >> 24));
      } else {
        raw.push_back(static_cast<char>((x + y) & 0xff));
      }
    }
  }
  // compressBound gives the worst case, so the buffer is large enough. compress then replaces
  // packed_size with the real length, and the resize drops the unused tail.
  uLongf packed_size = compressBound(raw.size());
  std::string packed(packed_size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
           reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  packed.resize(packed_size);
  return rgb_png(width, height, packed);
}

// A black RGB PNG of any size, compressed row by row so that a huge image
// costs a few kilobytes of memory and output (an 8192x8192 one is about
// 200 KB).
inline std::string make_blank_png(std::uint32_t width, std::uint32_t height) {
  z_stream stream{};
  deflateInit(&stream, Z_BEST_COMPRESSION);
  // The same zero row, filter byte included, is fed for each line, so the raw image never exists
  // in memory.
  const std::string row(std::size_t{width} * 3 + 1, '\0');
  std::string packed;
  char buffer[1 << 16];
  // One pass more than there are rows: the extra one has no input and only finishes the stream.
  // For height 2, passes 0 and 1 feed rows and pass 2 flushes.
  for (std::uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    // deflate advances this pointer, so it is set back for each row.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(row.data()));
    stream.avail_in = last ? 0 : static_cast<uInt>(row.size());
    // A completely filled buffer may mean that more output is waiting, so deflate runs again until
    // some room is left over.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      packed.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return rgb_png(width, height, packed);
}

inline bool is_png(const std::string& data) {
  // Searching backwards from position 0 can match only at the start, so the rest of the data is
  // not scanned.
  return data.rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

// (width, height) from a PNG's header.
inline std::pair<std::uint32_t, std::uint32_t> png_size(const std::string& data) {
  // The step through unsigned char stops bytes from 0x80 up from being sign-extended into the
  // higher bits.
  auto be32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(data[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + 3]));
  };
  // Width follows the 8-byte signature, the 4-byte chunk length and the 4-byte type, at offset 16,
  // so the data must hold at least 24 bytes.
  return {be32(16), be32(20)};
}

// A mono 16-bit tone of `milliseconds` at `sample_rate`.
inline morv_inference::schema::content_policy::internal::AudioSegment tone(
    std::int64_t milliseconds, int sample_rate = 8000) {
  morv_inference::schema::content_policy::internal::AudioSegment audio;
  audio.sample_rate = sample_rate;
  // Integer division drops a partial frame: 250 ms at 8000 Hz gives 2000 frames, or 4000 bytes.
  const auto frames = milliseconds * sample_rate / 1000;
  for (std::int64_t i = 0; i < frames; ++i) {
    const auto sample = static_cast<std::int16_t>(8000 * std::sin(0.05 * static_cast<double>(i)));
    // Low byte first; the mask also handles negative samples, so -2 becomes FE FF.
    audio.frames.push_back(static_cast<char>(sample & 0xff));
    audio.frames.push_back(static_cast<char>((sample >> 8) & 0xff));
  }
  return audio;
}

inline std::shared_ptr<morv_inference::schema::attachment::Attachment> attachment(
    std::string data, std::string filename, std::string mime_type, std::string extension) {
  auto item = std::make_shared<morv_inference::schema::attachment::Attachment>(
      std::move(data), std::move(filename), std::move(mime_type), std::move(extension));
  item->metadata = {{"source", "test"}};
  return item;
}

// A private directory removed with what it holds.
class TempDir {
 public:
  TempDir() {
    std::string pattern = "/tmp/morv-media-test-XXXXXX";
    // mkdtemp fills in the X characters in place, hence the local mutable string.
    path_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempDir() {
    // The error_code overload reports filesystem errors here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // A copy would delete the directory while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// What `ffmpeg -f lavfi -i <source> <output options> <file>` writes, run
// without a shell; empty when it fails. `extension` names the output format.
inline std::string ffmpeg_lavfi(const std::string& source, std::vector<std::string> options,
                                const std::string& extension) {
  TempDir dir;
  const std::string output = dir.file("out." + extension);
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error",
                                   "-f",     "lavfi",        "-i",       source};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(output);
  // These pointers lead into the strings of args, so args must not change from here until the
  // spawn.
  std::vector<char*> argv;
  for (auto& arg : args)
    argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The spawn call returns an error number directly, and looks ffmpeg up in the current PATH.
  if (::posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0)
    return {};
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal counts as a failure, like a nonzero exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return {};
  std::ifstream in(output, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Sets PATH for a scope, to hide or show executables.
class ScopedPath {
 public:
  // The old value is copied before setenv, which may invalidate the pointer from getenv. An empty
  // optional records that PATH was not set at all, which differs from an empty PATH.
  explicit ScopedPath(const std::string& path) {
    if (const char* old = std::getenv("PATH"))
      old_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }
  ScopedPath(const ScopedPath&) = delete;
  ScopedPath& operator=(const ScopedPath&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace content_policy_test
