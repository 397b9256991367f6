/*
 * Hashes names under a key drawn once per process and fills the slot table that NameIndex
 * searches. The hash absorbs the text in eight-byte words, then a last word with the remaining
 * bytes and the length. Its low bits choose the first slot, and collisions move on to the next
 * free one.
 */
#include "morv_core/name_index.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <random>

namespace morv_core {

namespace {

struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

std::uint64_t random_word(std::random_device& device) {
  return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}

SipKey draw_key() {
  try {
    std::random_device device;
    return {random_word(device), random_word(device)};
  } catch (const std::exception&) {
    // No system random source: a key that still differs between runs keeps
    // the names an outsider can precompute from sharing a slot everywhere.
    const auto now = static_cast<std::uint64_t>(
        std::chrono::high_resolution_clock::now().time_since_epoch().count());
    const auto place = reinterpret_cast<std::uintptr_t>(&now);
    return {now ^ 0x9e3779b97f4a7c15ULL, static_cast<std::uint64_t>(place) * 0xbf58476d1ce4e5b9ULL};
  }
}

// The key must not change while the process runs, or names already indexed would no longer be
// found.
const SipKey& process_key() {
  static const SipKey key = draw_key();
  return key;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() noexcept {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void absorb(std::uint64_t word) noexcept {
    v3 ^= word;
    round();
    v0 ^= word;
  }
};

// Joins the bytes by shifts, so the hash is the same on any byte order and no aligned read is
// needed; zero bytes give 0.
std::uint64_t load_little_endian(const unsigned char* bytes, std::size_t count) noexcept {
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < count; ++i) {
    word |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  }
  return word;
}

}  // namespace

std::uint64_t siphash13(std::uint64_t k0, std::uint64_t k1, std::string_view text) noexcept {
  SipState state{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
                 k1 ^ 0x7465646279746573ULL};
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t whole = text.size() & ~std::size_t{7};
  for (std::size_t at = 0; at < whole; at += 8) {
    state.absorb(load_little_endian(bytes + at, 8));
  }
  // At most seven bytes remain, so they never reach the top byte, which holds the length modulo
  // 256. An 11-byte text has one whole word and a tail of three.
  state.absorb((static_cast<std::uint64_t>(text.size()) << 56) |
               load_little_endian(bytes + whole, text.size() - whole));
  state.v2 ^= 0xff;
  state.round();
  state.round();
  state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

std::uint64_t keyed_name_hash(std::string_view text) noexcept {
  const SipKey& key = process_key();
  return siphash13(key.k0, key.k1, text);
}

// A power of two lets a mask replace the modulo, and the table starts at most a quarter full: 20
// names give 128 slots, which last until the 65th name.
void NameIndex::reset(std::size_t count) {
  slots_.assign(std::bit_ceil(std::max(4 * count, 4 * kLinearNames)), 0);
}

// Needs a free slot, or the probe would never end; the header keeps the table at most half full.
// Equal names are not detected here.
void NameIndex::insert(std::size_t place, std::uint64_t hash) noexcept {
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at] != 0) {
    at = (at + 1) & mask;
  }
  slots_[at] = place + 1;
}

}  // namespace morv_core
