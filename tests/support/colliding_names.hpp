// Names crafted to share one value of the standard library's string hash,
// for tests that show a container indexes outside text in linear time.
//
//   const tests::CollidingNames names;
//   for (std::size_t n = 0; n < names.size(); ++n) use(names.name(n));
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tests {

// Names that share one value of the standard library's string hash, the
// fixed-seed 64-bit MurmurHash2 of libstdc++. That hash keeps a per-block
// state h -> (h ^ mix(block)) * kMul, and mix is invertible, so for any
// printable first block the second block that brings a two-block chunk to a
// chosen state can be computed; about one in 3,300 is printable too. Names
// made of one such chunk per stage, each stage's chunks ending in one state,
// all hash alike: 72 chunks a stage, three stages, 373,248 names of 48 bytes.
class CollidingNames {
 public:
  static constexpr std::size_t kChunksPerStage = 72;
  static constexpr std::size_t kStages = 3;

  CollidingNames() {
    std::uint64_t state = kSeed ^ (kStages * 16 * kMul);
    for (std::size_t stage = 0; stage < kStages; ++stage) {
      state = add_stage(state);
    }
  }

  std::size_t size() const { return kChunksPerStage * kChunksPerStage * kChunksPerStage; }

  // The name numbered `n`: one chunk of each stage, picked by its digits.
  std::string name(std::size_t n) const {
    std::string text;
    for (const auto& stage : stages_) {
      text += stage[n % kChunksPerStage];
      n /= kChunksPerStage;
    }
    return text;
  }

 private:
  static constexpr std::uint64_t kMul = 0xc6a4a7935bd1e995ULL;
  static constexpr std::uint64_t kSeed = 0xc70f6907ULL;

  static std::uint64_t inverse(std::uint64_t odd) {
    std::uint64_t x = odd;  // Newton's step doubles the correct low bits.
    for (int i = 0; i < 6; ++i) {
      x *= 2 - odd * x;
    }
    return x;
  }
  static std::uint64_t shift_mix(std::uint64_t v) { return v ^ (v >> 47); }
  static std::uint64_t mix(std::uint64_t block) { return shift_mix(block * kMul) * kMul; }
  static std::uint64_t unmix(std::uint64_t mixed) {
    const std::uint64_t back = inverse(kMul);
    return shift_mix(mixed * back) * back;
  }
  static bool allowed(unsigned char c) { return c >= 0x20 && c < 0x7f && c != '"' && c != '\\'; }
  static bool printable(std::uint64_t block) {
    for (int i = 0; i < 8; ++i) {
      if (!allowed(static_cast<unsigned char>(block >> (8 * i)))) {
        return false;
      }
    }
    return true;
  }
  static std::string bytes(std::uint64_t block) {
    std::string text(8, ' ');
    for (int i = 0; i < 8; ++i) {
      text[i] = static_cast<char>(block >> (8 * i));
    }
    return text;
  }
  // The printable block numbered `n`, its digits in base 64.
  static std::uint64_t block_number(std::uint64_t n) {
    static constexpr std::string_view kDigits =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz-_";
    std::uint64_t block = 0;
    for (int i = 0; i < 8; ++i, n /= 64) {
      block |= static_cast<std::uint64_t>(kDigits[n % 64]) << (8 * i);
    }
    return block;
  }

  // Finds the chunks that take `state` to one state, and returns that state.
  std::uint64_t add_stage(std::uint64_t state) {
    auto& chunks = stages_.emplace_back();
    const std::uint64_t first = block_number(0);
    const std::uint64_t target = (((state ^ mix(first)) * kMul) ^ mix(first)) * kMul;
    const std::uint64_t before_last = target * inverse(kMul);
    for (std::uint64_t n = 0; chunks.size() < kChunksPerStage; ++n) {
      const std::uint64_t head = block_number(n);
      const std::uint64_t tail = unmix(before_last ^ ((state ^ mix(head)) * kMul));
      if (printable(tail)) {
        chunks.push_back(bytes(head) + bytes(tail));
      }
    }
    return target;
  }

  std::vector<std::vector<std::string>> stages_;
};

}  // namespace tests
