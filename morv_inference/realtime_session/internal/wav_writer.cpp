/*
 * Builds the WAV header in memory, then writes it and the audio bytes in one pass. The size check
 * comes before the file is opened, so oversized audio is refused without truncating an existing
 * file. Write errors collect in the stream's state, which is read once at the end.
 */
#include "morv_inference/realtime_session/internal/wav_writer.hpp"

#include <array>
#include <fstream>
#include <limits>
#include <string>

#include "morv_core/errors.hpp"

namespace morv_inference::realtime_session::internal {

namespace {

// Least significant byte first on any host, as RIFF requires.
void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

}  // namespace

void write_wav_file(const std::filesystem::path& path, const WavFormat& format,
                    std::span<const std::uint8_t> frames) {
  // Leaves room for the 36 header bytes and the pad byte, so the 32-bit RIFF size cannot wrap.
  if (frames.size() > std::numeric_limits<std::uint32_t>::max() - 44) {
    throw morv_core::ValueError("too much audio for one WAV file");
  }
  const auto data_size = static_cast<std::uint32_t>(frames.size());
  const std::uint32_t pad = data_size % 2;
  const auto block_align = static_cast<std::uint16_t>(format.channels * format.sample_width);
  std::string header;
  header.reserve(44);
  header += "RIFF";
  // Three data bytes give 36 + 3 + 1 = 40 here, while the data chunk's own size stays 3.
  put_u32(header, 36 + data_size + pad);
  header += "WAVE";
  header += "fmt ";
  put_u32(header, 16);
  put_u16(header, 1);
  put_u16(header, static_cast<std::uint16_t>(format.channels));
  put_u32(header, static_cast<std::uint32_t>(format.frame_rate));
  put_u32(header, static_cast<std::uint32_t>(format.frame_rate) * block_align);
  put_u16(header, block_align);
  put_u16(header, static_cast<std::uint16_t>(format.sample_width * 8));
  header += "data";
  put_u32(header, data_size);

  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(header.data(), static_cast<std::streamsize>(header.size()));
  out.write(reinterpret_cast<const char*>(frames.data()),
            static_cast<std::streamsize>(frames.size()));
  if (pad != 0) {
    out.put('\0');
  }
  // Closing flushes buffered bytes, so a late failure shows only after it.
  out.close();
  if (!out) {
    throw morv_core::OSError("Cannot write " + path.string());
  }
}

}  // namespace morv_inference::realtime_session::internal
