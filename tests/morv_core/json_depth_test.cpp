#include "morv_core/json_depth.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/errors.hpp"

namespace {

using morv_core::Json;

std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// {"m0":0,"m1":1,...} with `count` members, then `tail` inside the braces.
std::string wide_object(std::size_t count, const std::string& tail = "") {
  std::string text = "{";
  for (std::size_t i = 0; i < count; ++i) {
    text += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  }
  text += tail.empty() ? "\"end\":true" : tail;
  return text + "}";
}

TEST(JsonDepth, CountsContainersWithoutRecursing) {
  EXPECT_EQ(morv_core::json_depth(Json(1)), 0u);
  EXPECT_EQ(morv_core::json_depth(Json::array()), 1u);
  EXPECT_EQ(morv_core::json_depth(Json::parse(R"({"a": [1, {"b": []}], "c": 2})")), 4u);
  // Far deeper than any recursive walk could survive.
  Json deep = Json::array();
  for (int i = 0; i < 200000; ++i) {
    Json outer = Json::array();
    outer.push_back(std::move(deep));
    deep = std::move(outer);
  }
  EXPECT_EQ(morv_core::json_depth(deep), 200001u);
  EXPECT_THROW(morv_core::check_json_depth(deep), morv_core::RecursionError);
}

TEST(JsonDepth, ParseAcceptsTheLimitAndRefusesOneMore) {
  EXPECT_NO_THROW(morv_core::parse_json(nested_arrays(morv_core::kMaxJsonDepth)));
  EXPECT_THROW(morv_core::parse_json(nested_arrays(morv_core::kMaxJsonDepth + 1)),
               morv_core::RecursionError);
  EXPECT_THROW(morv_core::parse_json(nested_arrays(100000)), morv_core::RecursionError);
  // Brackets inside strings, escaped quotes included, are not nesting.
  EXPECT_EQ(morv_core::parse_json(R"(["[[[\"[[", "]"])").size(), 2u);
  EXPECT_NO_THROW(morv_core::parse_json(R"(["[[[\"[["])", 1));
}

TEST(JsonDepth, ParseFailuresAreDecodeErrors) {
  for (const char* text : {"", "{", "[1,]", "1e400", "-1e400", "{\"a\": 1e999}", "nul"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(morv_core::parse_json(text), morv_core::JSONDecodeError);
  }
  EXPECT_EQ(morv_core::parse_json(R"({"b": 1, "a": [true]})").dump(), R"({"b":1,"a":[true]})");
}

// nlohmann's own reader is the reference: parse_json only builds faster.
TEST(JsonDepth, ARepeatedNameKeepsItsFirstPlaceAndTakesTheLastValue) {
  const std::string texts[] = {
      R"({"a":1,"b":2,"a":3})",
      R"({"a":{"x":[1]},"b":2,"a":"scalar over an object"})",
      R"({"a":1,"a":null})",
      R"([{"a":1,"a":2},{"a":3,"b":{"c":1,"c":{"d":1,"d":2}},"a":4}])",
      // Past the size where names are found by hashing.
      wide_object(40, R"("m3":"late","m39":[3],"m0":{"m0":1,"m0":2},"m40":40,"m3":"later")"),
      wide_object(5000, R"("m4999":"last","m17":null,"m0":-1)"),
  };
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 80));
    EXPECT_EQ(morv_core::parse_json(text).dump(), Json::parse(text).dump());
  }
}

// Building through the object's own linear search makes this take minutes.
TEST(JsonDepth, ParsesAWideObjectInTimeLinearInItsMembers) {
  constexpr std::size_t kMembers = 600000;
  const Json parsed = morv_core::parse_json(wide_object(kMembers, R"("m0":"again","m599999":0)"));
  ASSERT_EQ(parsed.size(), kMembers);
  EXPECT_EQ(parsed.begin().key(), "m0");
  EXPECT_EQ(parsed.begin().value(), "again");
  EXPECT_EQ(parsed["m543210"], 543210);
  EXPECT_EQ(parsed.back(), 0);
}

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

// With the names placed by a hash anyone can compute, these names share one
// slot and building the object takes minutes.
TEST(JsonDepth, ParsesNamesThatShareOneStandardHashInLinearTime) {
  const CollidingNames names;
  std::string text = "{";
  for (std::size_t n = 0; n < names.size(); ++n) {
    text += "\"" + names.name(n) + "\":" + std::to_string(n) + ",";
  }
  text += "\"" + names.name(0) + "\":\"again\"}";
#if defined(__GLIBCXX__)
  if constexpr (sizeof(std::size_t) == 8) {
    const std::size_t shared = std::hash<std::string_view>{}(names.name(0));
    for (const std::size_t n : {std::size_t{1}, std::size_t{4097}, names.size() - 1}) {
      ASSERT_EQ(std::hash<std::string_view>{}(names.name(n)), shared) << n;
    }
  }
#endif

  const Json parsed = morv_core::parse_json(text);
  ASSERT_EQ(parsed.size(), names.size());
  EXPECT_EQ(parsed.begin().key(), names.name(0));
  EXPECT_EQ(parsed.begin().value(), "again");
  EXPECT_EQ(parsed.back(), names.size() - 1);
  EXPECT_EQ(parsed[names.name(200000)], 200000);
}

}  // namespace
