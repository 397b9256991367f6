/*
 * Exercises the AWS event stream framing in both directions: messages are encoded, decoded whole,
 * decoded step by step, and read in place through views. Published vectors anchor the wire format,
 * and hand-built messages cover malformed shapes. The usual order for the incremental decoder is
 * to give it bytes with feed or lend, drain it with next or next_view until nothing comes back,
 * then call finish, which raises if a message is still incomplete. After an error a decoder stays
 * failed, so a fresh one is needed for new input.
 */
#include "platform/aws/event_stream.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morv_core/ascii.hpp"
#include "morv_core/base64.hpp"
#include "morv_core/json.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/padded_copy.hpp"
#include "tests/support/raised.hpp"

namespace {

using morv_core::Json;
using platform::aws::EventStreamDecoder;
using platform::aws::EventStreamHeader;
using platform::aws::EventStreamMessage;
using platform::aws::HeaderType;

// Two digits make one byte, so the text 0a gives the value 10; a lone last digit is ignored.
std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

const Json& vectors() {
  // Parsed on the first call and shared afterwards. The cases are copied out of the parsed
  // document, which is a temporary that dies at the end of this statement.
  static const Json suite =
      Json::parse(morv_test::read_fixture("aws/eventstream_vectors.json"))["cases"];
  return suite;
}

// The published value of a header, in the vectors' JSON form.
Json published_value(const EventStreamHeader& header) {
  // The value is a variant of flag, integer or bytes. Strings, byte arrays and UUIDs share the
  // last alternative, and the vectors give it in base64.
  if (const auto* flag = std::get_if<bool>(&header.value))
    return *flag;
  if (const auto* number = std::get_if<std::int64_t>(&header.value))
    return *number;
  return morv_core::base64_encode(std::get<std::string>(header.value));
}

// Every message of `body`, fed in pieces cut at the given offsets.
std::vector<EventStreamMessage> decode_in_pieces(const std::string& body,
                                                 const std::vector<std::size_t>& cuts) {
  EventStreamDecoder decoder;
  std::vector<EventStreamMessage> out;
  std::size_t start = 0;
  auto take = [&] {
    while (auto message = decoder.next())
      out.push_back(std::move(*message));
  };
  for (const auto cut : cuts) {
    // The cuts must ascend and stay within the body. Cuts of 5 and 9 feed bytes 0 to 4, then 5 to
    // 8, and the rest after the loop; with no cuts the whole body goes in at once.
    decoder.feed(std::string_view(body).substr(start, cut - start));
    take();
    start = cut;
  }
  decoder.feed(std::string_view(body).substr(start));
  take();
  // Raises if bytes of an unfinished message remain, so a lost tail cannot pass as a shorter list.
  decoder.finish();
  return out;
}

bool same(const EventStreamMessage& a, const EventStreamMessage& b) {
  if (a.payload != b.payload || a.headers.size() != b.headers.size())
    return false;
  for (std::size_t i = 0; i < a.headers.size(); ++i)
    if (a.headers[i].name != b.headers[i].name || a.headers[i].type != b.headers[i].type ||
        a.headers[i].value != b.headers[i].value)
      return false;
  return true;
}

TEST(EventStream, PublishedMessagesDecodeWithEveryHeaderType) {
  int decoded = 0;
  for (const auto& vector : vectors()) {
    if (vector["expectation"] != "success")
      continue;
    SCOPED_TRACE(vector["name"].get<std::string>());
    const std::string bytes = from_hex(vector["encoded_hex"].get<std::string>());
    const auto message = platform::aws::decode_message(bytes);
    const auto& expected = vector["decoded"];
    EXPECT_EQ(message.payload, morv_core::base64_decode(expected["payload"].get<std::string>()));
    ASSERT_EQ(message.headers.size(), expected["headers"].size());
    for (std::size_t i = 0; i < message.headers.size(); ++i) {
      EXPECT_EQ(message.headers[i].name, expected["headers"][i]["name"]);
      EXPECT_EQ(static_cast<int>(message.headers[i].type), expected["headers"][i]["type"]);
      EXPECT_EQ(published_value(message.headers[i]), expected["headers"][i]["value"]);
    }
    // What we write is what the service wrote, byte for byte.
    EXPECT_EQ(platform::aws::encode_message(message), bytes);
    // Read in place, the same message.
    const auto view = platform::aws::EventStreamView::of(bytes, bytes.size());
    EXPECT_EQ(view.payload, message.payload);
    for (const auto& header : message.headers) {
      const auto text = view.string_header(header.name);
      // string_header must give nothing for a header that exists but has another type. The variant
      // is read as a string only once that is settled.
      EXPECT_EQ(text.has_value(), header.type == HeaderType::kString) << header.name;
      if (text) {
        EXPECT_EQ(*text, std::get<std::string>(message.header(header.name)->value));
      }
    }
    ++decoded;
  }
  // Pins how many vectors ran. A fixture that lost cases or reworded its expectation would
  // otherwise leave the loop with nothing to check and the test would still pass.
  EXPECT_EQ(decoded, 5);
}

TEST(EventStream, PublishedCorruptMessagesRaiseTheirChecksumError) {
  int rejected = 0;
  for (const auto& vector : vectors()) {
    if (vector["expectation"] != "failure")
      continue;
    SCOPED_TRACE(vector["name"].get<std::string>());
    const std::string bytes = from_hex(vector["encoded_hex"].get<std::string>());
    // "Prelude checksum mismatch" -> "prelude checksum mismatch".
    const std::string reason =
        morv_core::ascii_lower(vector["decoded_error_text"].get<std::string>());
    const auto whole =
        morv_test::raised_with_message([&] { platform::aws::decode_message(bytes); });
    EXPECT_EQ(whole.rfind("httpx.RemoteProtocolError: ", 0), 0u) << whole;
    EXPECT_NE(whole.find(reason), std::string::npos) << whole;
    // Through the incremental decoder, too, and it stays failed.
    EventStreamDecoder decoder;
    const auto streamed = morv_test::raised_with_message([&] {
      decoder.feed(bytes);
      decoder.next();
    });
    EXPECT_NE(streamed.find(reason), std::string::npos) << streamed;
    EXPECT_EQ(morv_test::raised([&] { decoder.next(); }), "httpx.RemoteProtocolError");
    ++rejected;
  }
  EXPECT_EQ(rejected, 4);
}

TEST(EventStream, ABodyCutAtAnyByteGivesTheSameMessages) {
  std::string body;
  std::vector<EventStreamMessage> expected;
  for (const auto& vector : vectors()) {
    if (vector["expectation"] != "success")
      continue;
    const std::string bytes = from_hex(vector["encoded_hex"].get<std::string>());
    body += bytes;
    expected.push_back(platform::aws::decode_message(bytes));
  }
  auto check = [&](const std::vector<EventStreamMessage>& got) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i)
      EXPECT_TRUE(same(got[i], expected[i])) << "message " << i;
  };
  for (std::size_t cut = 0; cut <= body.size(); ++cut) {
    SCOPED_TRACE(cut);
    check(decode_in_pieces(body, {cut}));
  }
  std::vector<std::size_t> every_byte;
  // Cuts from 1 to size - 1 leave single-byte pieces, so each length and checksum arrives split.
  for (std::size_t cut = 1; cut < body.size(); ++cut)
    every_byte.push_back(cut);
  check(decode_in_pieces(body, every_byte));
}

EventStreamMessage bedrock_event(std::string type, std::string payload) {
  EventStreamMessage message;
  message.headers = {{":event-type", HeaderType::kString, std::move(type)},
                     {":content-type", HeaderType::kString, std::string("application/json")},
                     {":message-type", HeaderType::kString, std::string("event")}};
  message.payload = std::move(payload);
  return message;
}

TEST(EventStream, ServiceHeadersReadByName) {
  const auto event = platform::aws::decode_message(platform::aws::encode_message(
      bedrock_event("contentBlockDelta", R"({"delta":{"text":"Hi"}})")));
  EXPECT_EQ(event.message_type(), "event");
  EXPECT_EQ(event.event_type(), "contentBlockDelta");
  EXPECT_EQ(event.exception_type(), std::nullopt);

  EventStreamMessage exception;
  exception.headers = {{":exception-type", HeaderType::kString, std::string("throttlingException")},
                       {":message-type", HeaderType::kString, std::string("exception")}};
  exception.payload = R"({"message":"Too many requests"})";
  const auto decoded = platform::aws::decode_message(platform::aws::encode_message(exception));
  EXPECT_EQ(decoded.message_type(), "exception");
  EXPECT_EQ(decoded.exception_type(), "throttlingException");

  // A header of another type is not read as a string.
  EventStreamMessage odd;
  odd.headers = {{":event-type", HeaderType::kInt, std::int64_t{7}}};
  EXPECT_EQ(platform::aws::decode_message(platform::aws::encode_message(odd)).event_type(),
            std::nullopt);
}

// A view reads the first header of each name, as a decoded message does,
// whatever the headers around it and whatever its own type.
TEST(EventStream, AViewReadsTheFirstHeaderOfEachName) {
  using Headers = std::vector<EventStreamHeader>;
  const EventStreamHeader event{":event-type", HeaderType::kString, std::string("chunk")};
  const EventStreamHeader message{":message-type", HeaderType::kString, std::string("event")};
  // The values are picked for their widths: 70000 does not fit in 16 bits, -5000000000 does not
  // fit in 32, and the negative ones come back wrong without sign extension. The byte array needs
  // its explicit length because it begins with a zero byte.
  const Headers every_type = {
      {"t", HeaderType::kBoolTrue, true},
      {"f", HeaderType::kBoolFalse, false},
      {"b", HeaderType::kByte, std::int64_t{-2}},
      {"s", HeaderType::kShort, std::int64_t{-300}},
      {"i", HeaderType::kInt, std::int64_t{70000}},
      {"l", HeaderType::kLong, std::int64_t{-5000000000}},
      {"a", HeaderType::kByteArray, std::string("\x00\x01", 2)},
      {"d", HeaderType::kTimestamp, std::int64_t{1700000000000}},
      {"u", HeaderType::kUuid, std::string(16, 'u')},
  };
  struct Case {
    const char* name;
    Headers headers;
    std::optional<std::string> message_type;
    std::optional<std::string> event_type;
  };
  // To reach the two named headers a view has to step over the nine before them, so a wrong value
  // width for one type would make it lose its place.
  Headers after_every_type = every_type;
  after_every_type.push_back(event);
  after_every_type.push_back(message);
  // Some cases target shortcuts in the name lookup. The name :error-code has 11 characters like
  // :event-type, and :content-type has 13 like :message-type, so comparing lengths is not enough.
  // A first :event-type holding a byte array hides the string after it, and the result is nullopt
  // rather than the later value.
  const std::vector<Case> cases = {
      {"as the service sends them", bedrock_event("chunk", "").headers, "event", "chunk"},
      {"after a header of every type", after_every_type, "event", "chunk"},
      {"the first of two",
       {event, {":event-type", HeaderType::kString, std::string("late")}},
       std::nullopt,
       "chunk"},
      {"a first of another type",
       {{":event-type", HeaderType::kByteArray, std::string("raw")}, event},
       std::nullopt,
       std::nullopt},
      {"names of the same lengths",
       {{":error-code", HeaderType::kString, std::string("x")},
        {":content-type", HeaderType::kString, std::string("y")}},
       std::nullopt,
       std::nullopt},
      {"a value holding a name",
       {{"x", HeaderType::kString, std::string(":event-type")}},
       std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EventStreamMessage built;
    built.headers = c.headers;
    built.payload = "{}";
    const std::string bytes = platform::aws::encode_message(built);
    const auto view = platform::aws::EventStreamView::of(bytes, bytes.size());
    const auto decoded = platform::aws::message_of(view);
    EXPECT_TRUE(same(decoded, built));
    EXPECT_EQ(decoded.message_type(), c.message_type);
    EXPECT_EQ(decoded.event_type(), c.event_type);
    EXPECT_EQ(view.message_type, c.message_type);
    EXPECT_EQ(view.event_type, c.event_type);
    EXPECT_EQ(view.payload, "{}");
  }
}

TEST(EventStream, AnOversizedLengthIsRefusedFromItsPrelude) {
  const std::string big =
      platform::aws::encode_message(bedrock_event("chunk", std::string(4096, 'x')));
  // The 12 bytes fed below are the whole prelude: total length, headers length and the prelude's
  // checksum, 4 bytes each. With a limit of 1024 and a declared total above 4096, feed itself
  // raises before any payload arrives.
  EventStreamDecoder decoder(1024);
  // The prelude alone is enough to refuse it; the payload is never held.
  EXPECT_EQ(morv_test::raised([&] { decoder.feed(big.substr(0, 12)); }),
            "httpx.RemoteProtocolError");
  EXPECT_LE(decoder.pending_bytes(), 12u);
  EXPECT_EQ(morv_test::raised([&] { decoder.feed("more"); }), "httpx.RemoteProtocolError");
}

// Writes the most significant byte first, so 16 becomes 00 00 00 10.
void put32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out += static_cast<char>((value >> shift) & 0xff);
}

std::uint32_t crc(std::string_view bytes) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A message built by hand, with both checksums right for what it declares:
// the lengths may lie, the checksums never do.
std::string raw_message(const std::string& headers, const std::string& payload,
                        std::optional<std::uint32_t> total = std::nullopt,
                        std::optional<std::uint32_t> headers_length = std::nullopt) {
  std::string out;
  // The 16 covers the 12-byte prelude and the 4-byte closing checksum. An override changes only
  // the declared number, not the bytes that follow: a total of 8 is below the 16 that an empty
  // message takes, and a headers length of 5 in a 20-byte message exceeds the 4 bytes left for
  // headers and payload.
  put32(out, total.value_or(static_cast<std::uint32_t>(16 + headers.size() + payload.size())));
  put32(out, headers_length.value_or(static_cast<std::uint32_t>(headers.size())));
  put32(out, crc(out));
  out += headers + payload;
  // Computed over everything so far, including the prelude's checksum, so that one has to be in
  // place first.
  put32(out, crc(out));
  return out;
}

TEST(EventStream, MalformedMessagesRaiseTransportErrors) {
  const std::string good = platform::aws::encode_message(bedrock_event("chunk", "{}"));
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  std::string bad_crc = good;
  bad_crc.back() ^= 0x01;
  using namespace std::string_literals;
  // The header literals spell the wire form: name length, name, type byte, value. Type 7 is a
  // string, whose 2-byte length here says 16 while only ab follows; type 4 is an integer that
  // needs 4 bytes and gets 2. The s suffix keeps the zero bytes, which would end a plain C string,
  // and the literal is split before ab because the hex escape would otherwise swallow those two
  // letters.
  const std::vector<Case> cases = {
      {"message checksum", bad_crc, "message checksum mismatch"},
      {"truncated body", good.substr(0, good.size() - 1), "ended inside a message"},
      {"prelude cut short", good.substr(0, 5), "ended inside a message"},
      {"total below the smallest message", raw_message("", "", 8), "total length 8 outside"},
      {"headers longer than the message", raw_message("", "abcd", 20, 5),
       "headers length 5 exceeds"},
      {"string value past the block",
       raw_message("\x04name\x07\x00\x10"
                   "ab"s,
                   "{}"),
       "header value runs past"},
      {"name past the block", raw_message("\x09name"s, "{}"), "header name runs past"},
      {"type past the block", raw_message("\x04name"s, "{}"), "header type runs past"},
      {"value length past the block", raw_message("\x04name\x07\x00"s, "{}"),
       "header value length runs past"},
      {"integer past the block", raw_message("\x04name\x04\x00\x00"s, "{}"),
       "header value runs past"},
      {"unknown header type", raw_message("\x04name\x0a"s, "{}"), "unknown type 10"},
      {"empty header name", raw_message("\x00\x00"s, "{}"), "empty header name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Decoded into a message or read in place, the same refusal.
    for (const bool in_place : {false, true}) {
      const auto error = morv_test::raised_with_message([&] {
        EventStreamDecoder decoder;
        decoder.feed(c.bytes);
        // The loop has no body because draining is the point: it runs until the decoder has
        // nothing more to give. A truncated message is merely incomplete at this stage and raises
        // only in finish.
        while (in_place ? decoder.next_view().has_value() : decoder.next().has_value()) {
        }
        decoder.finish();
      });
      EXPECT_EQ(error.rfind("httpx.RemoteProtocolError: ", 0), 0u) << error;
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
  }
}

TEST(EventStream, AGoodMessageBeforeABadOneIsStillDelivered) {
  std::string bad = platform::aws::encode_message(bedrock_event("chunk", "second"));
  // The last 4 bytes are the checksum, so size - 6 is the n of second, which turns into N. The
  // lengths stay right and only the message checksum fails.
  bad[bad.size() - 6] ^= 0x20;
  const std::string body = platform::aws::encode_message(bedrock_event("chunk", "first")) + bad;
  EventStreamDecoder decoder;
  // Both messages go in at once and feed does not raise. The damage is reported when the second
  // message is asked for, after the first was handed out.
  decoder.feed(body);
  const auto first = decoder.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->payload, "first");
  EXPECT_EQ(morv_test::raised([&] { decoder.next(); }), "httpx.RemoteProtocolError");
}

// Lent pieces, each in storage of exactly its size and the padding it
// announces, freed once the decoder gives no more: a view that outlived its
// piece, or a payload without its padding, is a read the address sanitizer
// reports. The messages are those fed whole, and a message that lies whole
// in a piece with room past it is read there.
TEST(EventStream, LentPiecesGiveTheSameMessagesReadWhereTheyLie) {
  std::string body;
  // Payloads grow from 20 to 205 bytes. With 75 bytes of headers and 16 of framing, the messages
  // take 111 to 296 bytes and the body 1221.
  for (int i = 0; i < 6; ++i)
    body += platform::aws::encode_message(
        bedrock_event("chunk", std::string(static_cast<std::size_t>(20 + 37 * i), 'a' + i)));
  const auto expected = decode_in_pieces(body, {});
  constexpr std::size_t kPadding = EventStreamDecoder::kViewPadding;
  for (const std::size_t padding : {std::size_t{0}, kPadding}) {
    // Steps 1 and 7 split even a prelude, 60 is shorter than the smallest message, 150 can hold
    // some messages whole, and 4096 covers the body in one piece.
    for (const std::size_t step : {1u, 7u, 60u, 150u, 4096u}) {
      EventStreamDecoder decoder;
      std::vector<EventStreamMessage> got;
      std::size_t in_place = 0;
      for (std::size_t at = 0; at < body.size(); at += step) {
        const std::string_view piece = std::string_view(body).substr(at, step);
        // Freed at the end of this pass, so the decoder must have copied any unfinished tail by
        // the time next_view returns nothing.
        const morv_test::PaddedCopy storage(piece, padding);
        decoder.lend(storage.view(), padding);
        while (auto view = decoder.next_view()) {
          // Reads the full padding even when the piece was lent with none, so a view has to
          // provide it in both cases.
          morv_test::touch_padding(view->payload, kPadding);
          in_place += storage.holds(view->bytes.data());
          got.push_back(platform::aws::message_of(*view));
        }
      }
      decoder.finish();
      ASSERT_EQ(got.size(), expected.size()) << step << " " << padding;
      for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_TRUE(same(got[i], expected[i])) << step << " " << padding << " " << i;
      if (step == 4096) {
        // With padding announced, the six messages are all read where they lie. Without it, the
        // first five still have the next message behind them as room, while the last has only its
        // checksum before the piece ends and is read from storage outside the piece.
        EXPECT_EQ(in_place, padding != 0 ? expected.size() : expected.size() - 1);
      }
    }
  }
  // An oversized length is refused from its prelude, as fed bytes are.
  EventStreamDecoder small(1024);
  std::string big = platform::aws::encode_message(bedrock_event("chunk", std::string(2000, 'x')));
  // Unlike feed, lend does not raise here; the refusal comes when next_view looks at the prelude.
  small.lend(std::string_view(big).substr(0, 12));
  EXPECT_EQ(morv_test::raised([&] { small.next_view(); }), "httpx.RemoteProtocolError");
}

}  // namespace
