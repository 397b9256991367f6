#include "platform/aws/crc32.hpp"

#include <array>
#include <cstddef>

namespace platform::aws {

namespace {

constexpr std::uint32_t kReflectedPolynomial = 0xEDB88320u;

using Crc32Tables = std::array<std::array<std::uint32_t, 256>, 8>;

// Table k maps a byte to its contribution k bytes further on.
constexpr Crc32Tables make_crc32_tables() {
  Crc32Tables tables{};
  for (std::uint32_t byte = 0; byte < 256; ++byte) {
    std::uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1u) != 0 ? (crc >> 1) ^ kReflectedPolynomial : crc >> 1;
    tables[0][byte] = crc;
  }
  for (std::uint32_t byte = 0; byte < 256; ++byte)
    for (std::size_t k = 1; k < tables.size(); ++k)
      tables[k][byte] = (tables[k - 1][byte] >> 8) ^ tables[0][tables[k - 1][byte] & 0xffu];
  return tables;
}

constexpr Crc32Tables kCrc32Tables = make_crc32_tables();

// The four bytes at `bytes` as a little-endian number, whatever the host.
std::uint32_t little_endian_word(const unsigned char* bytes) {
  return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) |
         (std::uint32_t{bytes[2]} << 16) | (std::uint32_t{bytes[3]} << 24);
}

}  // namespace

std::uint32_t crc32_update(std::uint32_t crc, std::string_view text) noexcept {
  const auto& t = kCrc32Tables;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t size = text.size();
  crc = ~crc;
  for (; size >= 8; bytes += 8, size -= 8) {
    const std::uint32_t low = little_endian_word(bytes) ^ crc;
    const std::uint32_t high = little_endian_word(bytes + 4);
    crc = t[7][low & 0xffu] ^ t[6][(low >> 8) & 0xffu] ^ t[5][(low >> 16) & 0xffu] ^
          t[4][low >> 24] ^ t[3][high & 0xffu] ^ t[2][(high >> 8) & 0xffu] ^
          t[1][(high >> 16) & 0xffu] ^ t[0][high >> 24];
  }
  for (; size > 0; ++bytes, --size)
    crc = (crc >> 8) ^ t[0][(crc ^ *bytes) & 0xffu];
  return ~crc;
}

}  // namespace platform::aws
