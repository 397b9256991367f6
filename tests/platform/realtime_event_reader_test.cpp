#include "platform/realtime_event_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"

namespace platform {
namespace {

using Kind = RealtimeEventReader::Member::Kind;

// What the full parser makes of `text`: none for a text it refuses or that
// is no object.
std::optional<morv_core::Json> full_parse(const std::string& text) {
  try {
    morv_core::Json tree = morv_core::parse_json(text);
    if (tree.is_object()) {
      return tree;
    }
  } catch (const morv_core::JSONDecodeError&) {
  } catch (const morv_core::RecursionError&) {
  }
  return std::nullopt;
}

Kind kind_in(const morv_core::Json& tree, const char* key) {
  const auto found = tree.find(key);
  if (found == tree.end()) {
    return Kind::kAbsent;
  }
  return found->is_null() ? Kind::kNull : found->is_string() ? Kind::kText : Kind::kOther;
}

// The reader accepts what the full parser accepts as an object, and its
// members read as the tree has them, in place or through the tree, with or
// without the padding past the text.
TEST(RealtimeEventReaderTest, ReadsAsTheFullParserDoes) {
  const std::vector<std::string> texts{
      R"({"type":"response.output_audio.delta","event_id":"e1","output_index":0,"delta":"QUJD"})",
      R"({"type":"a","delta":"x","type":"b","delta":null})",  // the last of repeated members
      R"({"type":"a","delta":{"nested":[1,2]}})",             // nested: through the tree
      R"({"type":"response.done","response":{"output":[]}})",
      R"({"type":"a\u00e9\ud83d\ude00","delta":"\/Q=="})",  // escapes
      R"({"ty\u0070e":"escaped key"})",
      R"({"tyP\/e":"a","type":"b"})",  // an escaped key that starts as a name does
      R"({"t\x":"a"})",                // a key whose escape the full parser refuses
      R"({"a\x":"a"})",
      "\xEF\xBB\xBF{\"type\":\"after a byte order mark\"}",
      R"({"type":"a","n":123456789012345678901234567890})",  // an integer past 64 bits
      R"({"type":"a","n":1e400})",                           // a double out of range
      R"({"type":"a","n":-0.5e-3,"t":true,"f":false,"z":null})",
      R"({"type":"a","z":nul})",
      R"({"type":"a","t":tru})",
      R"({"type":"a","n":01})",
      R"({"type":"a"} trailing)",
      R"({"type":"a"}{"type":"b"})",
      R"({"type":"a",})",
      R"({"type":"a")",
      R"({"type":"\ud800"})",  // a lone surrogate
      std::string("{\"type\":\"a\0b\"}", 14),
      std::string("{\"type\":\"a\"}\0", 13),
      "{\"type\":\"\x01\"}",
      "{\"type\":\"\xff\"}",  // no UTF-8
      R"(["type","a"])",
      R"("type")",
      R"(42)",
      R"({})",
      "",
      R"({"type":5,"delta":[]})",
      std::string(300, '[') + std::string(300, ']'),
      "{\"type\":\"deep\",\"x\":" + std::string(600, '[') + std::string(600, ']') + "}",
  };
  RealtimeEventReader reader;
  for (const std::string& text : texts) {
    for (const std::size_t padding : {std::size_t{0}, std::size_t{64}}) {
      SCOPED_TRACE(text.substr(0, 80) + (padding ? " padded" : " unpadded"));
      std::string room = text;
      room.reserve(text.size() + padding);
      const std::optional<morv_core::Json> expected = full_parse(text);
      const bool read = reader.read_in_place(std::string_view(room.data(), text.size()),
                                             padding ? room.capacity() - text.size() : 0);
      ASSERT_EQ(read, expected.has_value());
      if (!expected) {
        continue;
      }
      EXPECT_EQ(reader.type().kind, kind_in(*expected, "type"));
      EXPECT_EQ(reader.delta().kind, kind_in(*expected, "delta"));
      if (reader.type().is_text()) {
        EXPECT_EQ(reader.type().text, (*expected)["type"].get<std::string>());
      }
      if (reader.delta().is_text()) {
        EXPECT_EQ(reader.delta().text, (*expected)["delta"].get<std::string>());
      }
      EXPECT_EQ(reader.json(), *expected);
    }
  }
}

// A message within `kMaxKeptCapacity` leaves its room for the next; a larger
// one (a 16 MiB audio delta, the connection's limit) keeps it only until the
// next read begins, and what it lent holds until then.
TEST(RealtimeEventReaderTest, KeepsTheRoomOfAUsualMessageOnly) {
  const auto audio_delta = [](std::size_t size) {
    return R"({"type":"response.output_audio.delta","delta":")" + std::string(size, 'A') + "\"}";
  };
  const std::string usual = audio_delta(16);
  const struct {
    std::size_t delta_size;
    bool kept;
  } cases[] = {{48 << 10, true}, {2 * kMaxKeptCapacity, false}, {16 << 20, false}};
  for (const auto& [delta_size, kept] : cases) {
    for (const std::size_t padding : {std::size_t{0}, std::size_t{64}}) {
      SCOPED_TRACE(std::to_string(delta_size) + (padding ? " padded" : " unpadded"));
      RealtimeEventReader reader;
      std::string large = audio_delta(delta_size);
      large.reserve(large.size() + padding);
      ASSERT_TRUE(reader.read_in_place(large, padding ? large.capacity() - large.size() : 0));
      EXPECT_GE(reader.kept_capacity(), large.size());
      EXPECT_EQ(reader.delta().text.size(), delta_size);

      ASSERT_TRUE(reader.read_in_place(usual, 0));
      EXPECT_EQ(reader.delta().text, "AAAAAAAAAAAAAAAA");
      if (kept) {
        EXPECT_GE(reader.kept_capacity(), large.size());
      } else {
        EXPECT_LE(reader.kept_capacity(), kMaxKeptCapacity);
      }
    }
  }
}

}  // namespace
}  // namespace platform
