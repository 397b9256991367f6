/*
 * Checks the CRC-32 functions against the standard check value, against zlib, and against their
 * own table form. Generated bytes are cut at many offsets and lengths, because code that works on
 * several bytes at a time tends to go wrong at unaligned starts and short tails.
 */
#include "platform/aws/crc32.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>

namespace {

using platform::aws::crc32_update;

std::uint32_t zlib_crc32(const std::string& bytes) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

TEST(Crc32, MatchesTheCheckValueAndZlibOnEveryLengthAndAlignment) {
  EXPECT_EQ(crc32_update(0, "123456789"), 0xCBF43926u);
  EXPECT_EQ(crc32_update(0, ""), 0u);
  std::string bytes;
  for (int i = 0; i < 300; ++i)
    bytes += static_cast<char>((i * 131 + 7) & 0xff);
  for (std::size_t offset = 0; offset < 8; ++offset) {
    // A step of 13 is odd, so the lengths pass through each remainder modulo 8.
    for (std::size_t size = 0; offset + size <= bytes.size(); size += 13) {
      const std::string piece = bytes.substr(offset, size);
      EXPECT_EQ(crc32_update(0, piece), zlib_crc32(piece)) << offset << " " << size;
    }
  }
  // The eight bytes of a prelude's lengths, at every alignment.
  for (std::size_t offset = 0; offset + 8 <= bytes.size(); ++offset) {
    EXPECT_EQ(platform::aws::crc32_of_8_bytes(bytes.data() + offset),
              zlib_crc32(bytes.substr(offset, 8)))
        << offset;
  }
}

// The folding form, where the processor has it, agrees with the tables on
// every length through several 64-byte steps, at every alignment.
TEST(Crc32, TheFormThatRunsAgreesWithTheTables) {
  EXPECT_TRUE(platform::aws::crc32_form() == "pclmul" || platform::aws::crc32_form() == "table");
  std::string bytes;
  for (int i = 0; i < 700; ++i)
    bytes += static_cast<char>((i * 197 + 11) & 0xff);
  for (std::size_t offset = 0; offset < 16; ++offset) {
    // With 700 bytes and offsets up to 15, the cap of 600 is reached at every offset, since 15 +
    // 600 = 615.
    for (std::size_t size = 0; offset + size <= bytes.size() && size <= 600; ++size) {
      const std::string_view piece = std::string_view(bytes).substr(offset, size);
      // The nonzero start value checks that earlier state is carried into the new piece.
      ASSERT_EQ(crc32_update(0x1234abcdu, piece),
                platform::aws::crc32_update_table(0x1234abcdu, piece))
          << offset << " " << size;
    }
  }
}

TEST(Crc32, RunsOnOverPiecesCutAnywhere) {
  const std::string bytes = "An event stream checksum runs over a prelude, headers and a payload.";
  // Both ends are included, so an empty head and an empty tail must leave the checksum unchanged.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    const std::uint32_t head = crc32_update(0, std::string_view(bytes).substr(0, cut));
    EXPECT_EQ(crc32_update(head, std::string_view(bytes).substr(cut)), zlib_crc32(bytes)) << cut;
  }
}

}  // namespace
