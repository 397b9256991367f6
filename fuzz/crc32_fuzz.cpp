// The event-stream checksum against zlib's: every form the process may run
// (the folding one where the processor has it, the tables elsewhere, the
// eight-byte prelude step) gives zlib's CRC-32 of the same bytes, at every
// start, over a run cut anywhere and carried on from any checksum.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/aws/crc32.hpp"

namespace {

std::uint32_t zlib_crc32(std::uint32_t crc, std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first four bytes pick the checksum to carry on from, the next the
  // cut and the start: the rest is the run.
  if (size < 6) {
    return 0;
  }
  std::uint32_t seed = 0;
  std::memcpy(&seed, data, sizeof seed);
  const std::size_t cut_byte = data[4];
  const std::size_t start = data[5] % 16;
  // The run copied to each start within a 16-byte step, so that the folding
  // form's loads meet every alignment; exactly the run is readable.
  const std::size_t length = size - 6;
  const auto storage = std::make_unique<char[]>(start + length + 1);
  std::memcpy(storage.get() + start, data + 6, length);
  const std::string_view run(storage.get() + start, length);

  const std::uint32_t expected = zlib_crc32(seed, run);
  if (platform::aws::crc32_update(seed, run) != expected ||
      platform::aws::crc32_update_table(seed, run) != expected) {
    std::abort();
  }
  const std::size_t cut = length == 0 ? 0 : cut_byte % (length + 1);
  const std::uint32_t head = platform::aws::crc32_update(seed, run.substr(0, cut));
  if (platform::aws::crc32_update(head, run.substr(cut)) != expected) {
    std::abort();
  }
  if (length >= 8 &&
      platform::aws::crc32_of_8_bytes(run.data()) != zlib_crc32(0, run.substr(0, 8))) {
    std::abort();
  }
  return 0;
}
