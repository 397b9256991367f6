// The scanner may decline anything, but what it accepts must be what the
// full parser accepts, member for member.
#include "platform/json_scanner.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/json_depth.hpp"

namespace {

using morv_core::Json;
using platform::JsonScanner;
using platform::ScannedValue;

struct Scan {
  bool accepted = false;
  // Members as the full parser reads each value, strings as decoded.
  std::vector<std::pair<std::string, Json>> members;
};

Scan scan(std::string_view text) {
  JsonScanner scanner;
  Scan result;
  result.accepted = scanner.scan_object(text, [&](std::string_view key, const ScannedValue& value) {
    result.members.emplace_back(std::string(key), value.kind == ScannedValue::Kind::kString
                                                      ? Json(std::string(value.text))
                                                      : morv_core::parse_json(value.raw));
  });
  return result;
}

// Every accepted text is checked against the full parser's tree.
void expect_agrees_with_parser(const std::string& text) {
  const Scan result = scan(text);
  ASSERT_TRUE(result.accepted) << text;
  const Json whole = morv_core::parse_json(text);
  Json rebuilt = Json::object();
  for (const auto& [key, value] : result.members) {
    rebuilt[key] = value;
  }
  EXPECT_EQ(rebuilt.dump(), whole.dump()) << text;
}

TEST(JsonScanner, AcceptsStreamEventsAsTheFullParserReadsThem) {
  const std::vector<std::string> texts = {
      R"({"type":"response.output_text.delta","item_id":"msg_01","output_index":0,)"
      R"("content_index":0,"delta":"Hello! ","logprobs":[],"sequence_number":4})",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"a\"b"}})",
      "\xEF\xBB\xBF {\r\n\t\"a\" : [ 1 , -2.25 , 0 , true , false , null , { } , [ ] ] } \n",
      R"({})",
      R"({"s":"\"\\\/\b\f\n\r\t","u":"\u00e9\u20AC\ud83d\ude00\u0000"})",
      "{\"utf8\":\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF\",\"del\":\"\x7F\"}",
      R"({"long plain value, longer than a word":"abcdefghijklmnopqrstuvwxyz0123456789"})",
      R"({"a":1,"b":2,"a":"again"})",
      R"({"n":12345678901234567890123456789012})",
  };
  for (const std::string& text : texts) {
    expect_agrees_with_parser(text);
  }
  const Scan repeated = scan(R"({"a":1,"b":2,"a":"again"})");
  ASSERT_EQ(repeated.members.size(), 3u);
  EXPECT_EQ(repeated.members[2].second, Json("again"));
}

// Malformed text is always declined; so is valid text outside the shapes
// the scanner vouches for, which the full parser then decides.
TEST(JsonScanner, DeclinesMalformedTextAndWhatItDoesNotVouchFor) {
  const std::vector<std::string> malformed = {
      "",
      "   ",
      "{",
      R"({"a")",
      R"({"a":})",
      R"({"a":1,})",
      R"({"a":1}x)",
      R"({"a":1} {})",
      R"({a:1})",
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":-})",
      R"({"a":.5})",
      R"({"a":+1})",
      R"({"a":tru})",
      R"({"a":nul})",
      R"({"a":[1,]})",
      R"({"a":[1 2]})",
      R"({"a":{"b"}})",
      R"({"a":"\x"})",
      R"({"a":"\u12"})",
      R"({"a":"\ud800"})",
      R"({"a":"\udc00"})",
      R"({"a":"\ud800\u0041"})",
      "{\"a\":\"tab\there\"}",
      "{\"a\":\"\xC0\xAF\"}",          // overlong
      "{\"a\":\"\xED\xA0\x80\"}",      // an encoded surrogate
      "{\"a\":\"\xF4\x90\x80\x80\"}",  // past U+10FFFF
      "{\"a\":\"\xE2\x82\"}",          // cut short
      "{\"a\":\"\x80\"}",
      std::string("{\"a\":1}\0", 8),
      std::string("{\"a\":\"x\0y\"}", 11),
      "{\"a\":\"unterminated",
  };
  for (const std::string& text : malformed) {
    EXPECT_FALSE(scan(text).accepted) << text;
    EXPECT_ANY_THROW(morv_core::parse_json(text)) << text;
  }
  const std::vector<std::string> valid_but_declined = {
      R"([1,2])",
      R"("text")",
      R"({"a\u0062":1})",
      "{\"caf\xC3\xA9\":1}",
      R"({"a":1e5})",
      R"({"a":1.5E-3})",
      R"({"a":123456789012345678901234567890123})",
      "{\"a\":" + std::string(64, '[') + std::string(64, ']') + "}",
  };
  for (const std::string& text : valid_but_declined) {
    EXPECT_FALSE(scan(text).accepted) << text;
    EXPECT_NO_THROW(morv_core::parse_json(text)) << text;
  }
  expect_agrees_with_parser("{\"a\":" + std::string(63, '[') + std::string(63, ']') + "}");
}

// Strings of every length around the eight-byte steps, with the byte that
// ends the plain run at each place: the run must stop exactly there.
TEST(JsonScanner, FindsTheEndOfEveryPlainRunWhereverItFalls) {
  for (std::size_t length = 0; length < 20; ++length) {
    for (const std::string stop : {"\\n", "\xC3\xA9", "\\\"", "\\u0041"}) {
      for (std::size_t at = 0; at <= length; ++at) {
        std::string value(length, 'x');
        value.insert(at, stop);
        expect_agrees_with_parser("{\"k\":\"" + value + "\"}");
      }
    }
    std::string bad(length, 'x');
    bad.push_back('\x01');
    EXPECT_FALSE(scan("{\"k\":\"" + bad + "\"}").accepted) << length;
  }
}

// Text read where it lies, as an SSE line's data, stops at the LF or CR
// that ends its line: a next line that would complete it is never read, and
// the line is decided as the same text in a string is. Text followed by any
// other byte is declined, to be read by the full parser.
TEST(JsonScanner, ReadsALineWhereItLiesUpToItsEnd) {
  const std::vector<std::string> lines = {
      R"({"type":"response.output_text.delta","delta":"Hi","n":[1,{"b":null}]})",
      "{\"a\":1} \t",
      R"({"a":1)",
      R"({"a":1 )",
      R"({"a":1,)",
      R"({"a":"x)",
      R"({"a":"\)",
      R"({"a":"\u00)",
      "{\"a\":\"\xC3",
      R"({"a":tr)",
      R"({"a":-)",
      R"({"a":[1,)",
      R"({"a":[)",
      R"({"a":[])",
      R"({"a")",
      "{",
      "",
  };
  const std::vector<std::string> next_lines = {"}",     "\"}",     "ue}", "0}",
                                               "41\"}", "\xA9\"}", "1]}", "]}"};
  for (const std::string& text : lines) {
    const Scan expected = scan(text);
    for (const char end : {'\n', '\r'}) {
      for (const std::string& next : next_lines) {
        const std::string chunk = text + end + next + "\n";
        const Scan read = scan(std::string_view(chunk.data(), text.size()));
        SCOPED_TRACE(chunk);
        EXPECT_EQ(read.accepted, expected.accepted);
        EXPECT_EQ(read.members, expected.members);
      }
    }
  }
  EXPECT_TRUE(scan(R"({"a":1})").accepted);
  for (const std::string chunk : {R"({"a":1} )", R"({"a":1}})", R"({"a":1}x)"}) {
    EXPECT_FALSE(scan(std::string_view(chunk.data(), chunk.size() - 1)).accepted) << chunk;
  }
}

// A reported string holds until the next member: one scanner reads many
// texts, and decoded text from one does not leak into the next.
TEST(JsonScanner, DecodedTextBelongsToItsOwnMember) {
  JsonScanner scanner;
  std::vector<std::string> seen;
  auto keep = [&](std::string_view, const ScannedValue& value) { seen.emplace_back(value.text); };
  ASSERT_TRUE(scanner.scan_object(R"({"a":"x\ny","b":"plain","c":"\u0041\u0042"})", keep));
  ASSERT_TRUE(scanner.scan_object(R"({"a":"z"})", keep));
  EXPECT_EQ(seen, (std::vector<std::string>{"x\ny", "plain", "AB", "z"}));
}

// Text without escapes is the scanned text's own, and outlives the member;
// decoded text is not.
TEST(JsonScanner, PlainTextLiesInTheScannedText) {
  JsonScanner scanner;
  const std::string text = R"({"a":"plain","b":"x\ty","c":"","d":1})";
  std::vector<std::pair<std::string_view, bool>> seen;
  ASSERT_TRUE(scanner.scan_object(text, [&](std::string_view, const ScannedValue& value) {
    seen.emplace_back(value.text, value.text_in_place());
  }));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], (std::pair<std::string_view, bool>{"plain", true}));
  EXPECT_EQ(seen[0].first.data(), text.data() + text.find("plain"));
  EXPECT_FALSE(seen[1].second);
  EXPECT_TRUE(seen[2].second);
  EXPECT_FALSE(seen[3].second);
}

}  // namespace
