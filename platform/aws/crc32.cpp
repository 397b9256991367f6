#include "platform/aws/crc32.hpp"

#include <array>
#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define MORV_CRC32_CAN_FOLD 1
#endif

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

// Eight bytes through the tables, the low word first as it comes.
std::uint32_t table_step(std::uint32_t low, std::uint32_t high) {
  const auto& t = kCrc32Tables;
  return t[7][low & 0xffu] ^ t[6][(low >> 8) & 0xffu] ^ t[5][(low >> 16) & 0xffu] ^
         t[4][low >> 24] ^ t[3][high & 0xffu] ^ t[2][(high >> 8) & 0xffu] ^
         t[1][(high >> 16) & 0xffu] ^ t[0][high >> 24];
}

// The register (the checksum before its final inversion) run on over
// `size` bytes.
std::uint32_t table_register(std::uint32_t crc, const unsigned char* bytes, std::size_t size) {
  for (; size >= 8; bytes += 8, size -= 8)
    crc = table_step(little_endian_word(bytes) ^ crc, little_endian_word(bytes + 4));
  for (; size > 0; ++bytes, --size)
    crc = (crc >> 8) ^ kCrc32Tables[0][(crc ^ *bytes) & 0xffu];
  return crc;
}

#ifdef MORV_CRC32_CAN_FOLD

// The folding form works on the bit-reflected polynomials the tables use: a
// 128-bit lane loaded from 16 bytes holds the first message bit in bit 0, as
// the coefficient of the highest power. A 64-bit operand Q stands for
// sum(Q_i x^(63-i)), and the carry-less product of two such operands, read
// as 128 bits the same way, is x times the product of what they stand for.
//
// x^n mod P, as the tables hold a register (x^0 in bit 31).
constexpr std::uint32_t x_power_mod(unsigned n) {
  std::uint32_t remainder = 0x80000000u;
  for (unsigned i = 0; i < n; ++i)
    remainder = (remainder & 1u) != 0 ? (remainder >> 1) ^ kReflectedPolynomial : remainder >> 1;
  return remainder;
}

// x^n mod P as a 64-bit operand: degree 31 at most, so in its upper half.
constexpr long long operand(unsigned n) {
  return static_cast<long long>(std::uint64_t{x_power_mod(n)} << 32);
}

// Moving a lane H·x^64 + L forward by T bits onto a later lane takes
// H·x^(64+T) + L·x^T, which the products give with x^(63+T) and x^(T-1)
// mod P (the product brings one x of its own).
constexpr long long kFold512High = operand(63 + 512);
constexpr long long kFold512Low = operand(512 - 1);
constexpr long long kFold128High = operand(63 + 128);
constexpr long long kFold128Low = operand(128 - 1);
// A lane's upper 64 bits times x^64 mod P, one product: x^63.
constexpr long long kReduce64 = operand(63);

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i lane, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(lane, constants, 0x00),
                       _mm_clmulepi64_si128(lane, constants, 0x11));
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const unsigned char* bytes) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
}

// The register run on over `size` bytes, 16 at least: 64 bytes a step in
// four lanes, then 16 a step in one, which is reduced to the register; the
// tables take what is left.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t folded_register(std::uint32_t crc,
                                                                       const unsigned char* bytes,
                                                                       std::size_t size) {
  const __m128i by128 = _mm_set_epi64x(kFold128Low, kFold128High);
  __m128i lane = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(static_cast<int>(crc)));
  bytes += 16;
  size -= 16;
  if (size >= 48) {
    const __m128i by512 = _mm_set_epi64x(kFold512Low, kFold512High);
    __m128i lanes[4] = {lane, load(bytes), load(bytes + 16), load(bytes + 32)};
    bytes += 48;
    size -= 48;
    for (; size >= 64; bytes += 64, size -= 64) {
      for (int i = 0; i < 4; ++i)
        lanes[i] = _mm_xor_si128(fold(lanes[i], by512), load(bytes + 16 * i));
    }
    lane = lanes[0];
    for (int i = 1; i < 4; ++i)
      lane = _mm_xor_si128(fold(lane, by128), lanes[i]);
  }
  for (; size >= 16; bytes += 16, size -= 16)
    lane = _mm_xor_si128(fold(lane, by128), load(bytes));
  // 128 bits to 96: the lower half's product with x^64 mod P joins the upper
  // half; 96 to 64 the same way for the 32 bits above 64.
  const __m128i reduce = _mm_set_epi64x(0, kReduce64);
  const __m128i upper = _mm_unpackhi_epi64(_mm_setzero_si128(), lane);
  const __m128i wide = _mm_xor_si128(_mm_clmulepi64_si128(lane, reduce, 0x00), upper);
  const __m128i narrow = _mm_xor_si128(_mm_clmulepi64_si128(wide, reduce, 0x00), wide);
  const auto remaining = static_cast<std::uint64_t>(_mm_extract_epi64(narrow, 1));
  // Eight bytes through the tables from a cleared register: their remainder.
  crc = table_step(static_cast<std::uint32_t>(remaining),
                   static_cast<std::uint32_t>(remaining >> 32));
  return table_register(crc, bytes, size);
}

bool can_fold() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
}

// Below this the folding's setup and reduction cost more than the tables.
constexpr std::size_t kFoldFrom = 48;

#endif

}  // namespace

std::uint32_t crc32_update_table(std::uint32_t crc, std::string_view text) noexcept {
  return ~table_register(~crc, reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

std::uint32_t crc32_update(std::uint32_t crc, std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
#ifdef MORV_CRC32_CAN_FOLD
  static const bool folds = can_fold();
  if (folds && text.size() >= kFoldFrom)
    return ~folded_register(~crc, bytes, text.size());
#endif
  return ~table_register(~crc, bytes, text.size());
}

std::uint32_t crc32_of_8_bytes(const char* bytes) noexcept {
  const auto* at = reinterpret_cast<const unsigned char*>(bytes);
  return ~table_step(~little_endian_word(at), little_endian_word(at + 4));
}

std::string_view crc32_form() noexcept {
#ifdef MORV_CRC32_CAN_FOLD
  if (can_fold())
    return "pclmul";
#endif
  return "table";
}

}  // namespace platform::aws
