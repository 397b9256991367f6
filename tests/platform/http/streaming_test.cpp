/*
 * Checks the readers that cut a streamed body into messages: server-sent events, JSON lines and
 * length-prefixed frames. The parser tests feed SseParser directly and cut the same bytes in many
 * places. The stream tests wrap a ByteStream, made from chunks in memory or taken from the
 * response of open_stream, and ask for one message after another until none is left or an error is
 * raised. A reader takes the body over from the response, so how far it is read decides whether
 * the connection can be used again, which several tests tell from accept_count and
 * idle_connections.
 */
#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "platform/http/frame_stream.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/json_lines.hpp"
#include "platform/http/sse.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/support/direct_client.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/padded_copy.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"

namespace platform::http {
namespace {

using boost::asio::awaitable;
using morv_test::direct;
using morv_test::FakeHttpServer;
using morv_test::Reply;
using morv_test::run;
using namespace std::string_literals;

// Takes the text first so that expected events with data alone stay short. An id left out is a
// missing value, which does not equal an id that is present but empty.
SseEvent data(std::string text, std::string event = "", std::optional<std::string> id = {},
              std::optional<std::int64_t> retry = {}) {
  return SseEvent{std::move(event), std::move(text), std::move(id), retry};
}

// Feeds the input in pieces that end at the given offsets, then the rest, then finishes. The cuts
// must ascend and stay within the input, since cut - from would wrap around otherwise and substr
// throws for a start past the end. Cuts of 2 and 5 in eight bytes give pieces of 2, 3 and 3; no
// cuts give the input whole.
std::vector<SseEvent> parse_split(const std::string& input, const std::vector<std::size_t>& cuts) {
  SseParser parser;
  std::vector<SseEvent> events;
  std::size_t from = 0;
  for (auto cut : cuts) {
    parser.feed(std::string_view(input).substr(from, cut - from), events);
    from = cut;
  }
  parser.feed(std::string_view(input).substr(from), events);
  // Hands out an event that the input ends without closing by a blank line.
  parser.finish(events);
  return events;
}

TEST(SseParserTest, EdgeCasesHoldHoweverTheBytesAreSplit) {
  struct Case {
    std::string name;
    std::string input;
    std::vector<SseEvent> events;
  };
  // In the mixed case "\r\n" is one line end, so "data: a\r\n\n" is a data line and a blank one.
  // An "id" line without a value sets the id to an empty string, hence "" for the third event
  // there. The NUL case needs the s suffix to keep what follows the NUL, and the BOM stands in a
  // literal of its own because the "da" after it would be read as more hex digits.
  const std::vector<Case> cases = {
      {"plain data", "data: hello\n\n", {data("hello")}},
      {"all four fields",
       "event: delta\nid: 7\nretry: 1500\ndata: {\"a\":1}\n\n",
       {data("{\"a\":1}", "delta", "7", 1500)}},
      {"multi-line data joins with LF",
       "data: a\ndata: b\ndata:\ndata: c\n\n",
       {data("a\nb\n\nc")}},
      {"comments are skipped", ": ping\n\n:another\ndata: x\n\n", {data("x")}},
      {"CRLF line ends",
       "event: e\r\ndata: one\r\n\r\ndata: two\r\n\r\n",
       {data("one", "e"), data("two")}},
      {"CR line ends", "data: one\r\rdata: two\rdata: more\r\r", {data("one"), data("two\nmore")}},
      {"mixed line ends",
       "data: a\r\n\ndata: b\r\r\ndata: c\n\r",
       {data("a"), data("b"), data("c")}},
      {"final event without a blank line",
       "data: first\n\ndata: last",
       {data("first"), data("last")}},
      {"final event ending in one newline", "event: end\ndata: last\n", {data("last", "end")}},
      {"one leading space only is dropped", "data:x\n\ndata:  y\n\n", {data("x"), data(" y")}},
      {"a field without colon has an empty value", "data\n\n", {data("")}},
      {"an event with only an event line", "event: ping\n\n", {data("", "ping")}},
      {"unknown fields and bad retry are ignored",
       "foo: bar\nretry: 12a\ndata: z\n\n",
       {data("z")}},
      {"blank lines alone dispatch nothing", "\n\n\n\ndata: q\n\n\n\n", {data("q")}},
      {"the last id carries over",
       "id: 1\ndata: a\n\ndata: b\n\nid\ndata: c\n\n",
       {data("a", "", "1"), data("b", "", "1"), data("c", "", "")}},
      {"an id holding NUL is ignored", "id: a\0b\ndata: d\n\n"s, {data("d")}},
      {"a BOM at the start is skipped",
       "\xEF\xBB\xBF"
       "data: bom\n\n",
       {data("bom")}},
      {"a BOM alone", "\xEF\xBB\xBF", {}},
      {"colons inside the value stay", "data: a: b: c\n\n", {data("a: b: c")}},
      {"UTF-8 passes through",
       "data: h\xC3\xA9llo \xF0\x9F\x98\x80\n\n",
       {data("h\xC3\xA9llo \xF0\x9F\x98\x80")}},
      {"empty input", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_split(c.input, {}), c.events) << "whole";
    // Over the loop, the single cut falls once inside each CRLF pair, field name and multi-byte
    // character.
    for (std::size_t cut = 1; cut < c.input.size(); ++cut) {
      EXPECT_EQ(parse_split(c.input, {cut}), c.events) << "split at " << cut;
    }
    // With a cut after every byte, the parser has to carry its state over many boundaries in a
    // row, which one cut does not ask of it.
    std::vector<std::size_t> every_byte;
    for (std::size_t i = 1; i < c.input.size(); ++i) {
      every_byte.push_back(i);
    }
    EXPECT_EQ(parse_split(c.input, every_byte), c.events) << "byte by byte";
  }
}

TEST(SseParserTest, ParsesARecordedStream) {
  const auto recorded = morv_test::read_fixture("http/messages_stream.sse");
  // The recording must hold at least 500 bytes for these cuts; 100 and 101 put a piece of one byte
  // between longer ones.
  const auto events = parse_split(recorded, {100, 101, 500});
  std::vector<std::string> names;
  for (const auto& event : events) {
    names.push_back(event.event);
    // The data repeats the event's name as its type, so a name attached to the wrong data would
    // show.
    EXPECT_EQ(morv_core::Json::parse(event.data)["type"], event.event);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"message_start", "content_block_start", "ping",
                                             "content_block_delta", "content_block_delta",
                                             "content_block_delta", "content_block_stop",
                                             "message_delta", "message_stop"}));
}

// Without names, events keep everything else, and one that carried only a
// name still ends as an event, as it does with names kept.
TEST(SseParserTest, SkippedEventNamesLeaveTheRestOfEveryEvent) {
  SseParser parser;
  // Set before the first feed, so that no name has been taken in yet.
  parser.skip_event_names();
  std::vector<SseEvent> events;
  parser.feed("event: delta\nid: 7\ndata: {\"a\":1}\n\nevent: ping\n\ndata: x\n\n", events);
  parser.finish(events);
  // The id 7 carries over to the two later events, and the middle one, which had only a name,
  // comes out with neither name nor data.
  EXPECT_EQ(events, (std::vector<SseEvent>{data("{\"a\":1}", "", "7"), data("", "", "7"),
                                           data("x", "", "7")}));
}

// Events read in place give the events read whole, however the bytes
// arrive. Each chunk lives in storage of exactly its size and its padding,
// freed once the parser is done with it, so a view that outlived its chunk,
// or data without its padding (empty data too: an event without any, a
// "data" line without a colon), is a read the address sanitizer reports.
// The first byte past the data ends it for a reader that scans to it: the
// line's LF or CR, or a NUL. An event that lies whole in its chunk is read
// there.
TEST(SseParserTest, ViewsGiveTheSameEventsAndOutliveNoChunk) {
  const std::string body =
      "event: response.output_text.delta\ndata: {\"delta\":\"one\"}\n\n"
      "id: 7\ndata: two\ndata: lines\n\n"
      ": comment\nevent: only-a-name\n\n"
      "data\n\n"
      "data: ended by a CR\r\r"
      "retry: 10\ndata: " +
      std::string(300, 'x') + "\n\nevent: response.output_text.delta\ndata: last";
  const auto expected = parse_split(body, {});
  // Every comparison below rests on this reference, so its count is pinned first: the delta, the
  // joined lines, the name alone, the bare "data", the one ended by a CR, the long one and the
  // unclosed last.
  ASSERT_EQ(expected.size(), 7u);
  // The parser is told how many bytes may be read past each chunk. With none it has to provide the
  // padding behind the data itself, as take asks for the full padding in both rounds.
  for (std::size_t padding : {std::size_t{0}, kSseDataPadding}) {
    // The largest step takes the body in one piece; the others cut it, and even 64 bytes leave the
    // 300-byte line spread over several chunks.
    for (std::size_t step : {1u, 5u, 17u, 64u, 4096u}) {
      SseParser parser;
      std::vector<SseEvent> events;
      std::size_t in_chunk = 0;
      const auto take = [&](const SseEventView& event) {
        morv_test::touch_padding(event.data, kSseDataPadding);
        const char past = event.data.data()[event.data.size()];
        EXPECT_TRUE(past == '\n' || past == '\r' || past == '\0') << static_cast<int>(past);
        // Copied out at once, because the chunk the view may point into is freed at the end of the
        // round.
        events.push_back(event.owned());
      };
      for (std::size_t at = 0; at < body.size(); at += step) {
        const std::string_view piece = std::string_view(body).substr(at, step);
        // Declared inside the loop so that its storage goes away each round, which exposes a view
        // kept too long.
        const morv_test::PaddedCopy chunk(piece, padding);
        parser.lend(chunk.view(), padding);
        SseEventView event;
        // Runs until next gives false, so that no complete event is left waiting when the chunk is
        // freed; a partial one is completed by later chunks.
        while (parser.next(event)) {
          take(event);
          // Adds one when the data points into the lent chunk itself, so the sum is the number of
          // events handed out without a copy.
          in_chunk += chunk.holds(event.data.data());
        }
      }
      // The body has no closing blank line, so its last event comes from finish, after all the
      // chunks are gone.
      SseEventView last;
      if (parser.finish(last))
        take(last);
      EXPECT_EQ(events, expected) << "in pieces of " << step << ", padding " << padding;
      if (step == 4096 && padding != 0) {
        // The four single-line events that end in the chunk (the empty data
        // of a "data" line too); the joined one is put together, the one
        // without data has none there, and the last one ends with the stream.
        EXPECT_EQ(in_chunk, 4u);
      }
    }
  }
}

// The first chunk ends inside the name "named", the second just before the blank line that closes
// b, and the third inside "data". The second completes no event, so the reader has to go on to the
// third, which completes both b and c.
TEST(SseStreamTest, EventsInPlaceComeInOrderAcrossReadsWithPartialEvents) {
  SseStream events(ByteStream::from_chunks(
      {"data: a\n\nevent: na", "med\ndata: b\n", "\ndata: c\n\nda", "ta: d\n\n"}));
  std::vector<SseEvent> seen;
  run([&]() -> awaitable<void> {
    // This call reads until an event is complete, while the inner loop takes only what is already
    // buffered. The pointer holds until the following call, so each event is copied first.
    while (const SseEventView* event = co_await events.next_in_place()) {
      seen.push_back(event->owned());
      while (const SseEventView* buffered = events.try_next_in_place())
        seen.push_back(buffered->owned());
    }
    // Asking again after the end must give null once more.
    EXPECT_EQ(co_await events.next_in_place(), nullptr);
  }());
  EXPECT_EQ(seen, (std::vector<SseEvent>{data("a"), data("b", "named"), data("c"), data("d")}));
}

TEST(SseStreamTest, BufferedEventsAreHandedOutInOrderWithoutReading) {
  SseStream events(
      ByteStream::from_chunks({"data: a\n\nevent: named\ndata: b\n\ndata: c\n\n", "data: d\n\n"}));
  // Nothing is buffered before the first read.
  EXPECT_EQ(events.try_next_in_place(), nullptr);
  EXPECT_FALSE(events.try_next());
  run([&]() -> awaitable<void> {
    // Reads the first chunk, which holds a, b and c. The calls that follow take b in place and c
    // as a copy from the same buffer, so the two kinds of call can be mixed without losing or
    // repeating an event.
    EXPECT_EQ(co_await events.next(), data("a"));
    const SseEventView* second = events.try_next_in_place();
    EXPECT_EQ(second ? std::optional(second->owned()) : std::nullopt, data("b", "named"));
    EXPECT_EQ(events.try_next(), data("c"));
    // Null means only that nothing is buffered, not that the stream has ended: d arrives with the
    // next read.
    EXPECT_EQ(events.try_next_in_place(), nullptr);
    EXPECT_EQ(co_await events.next(), data("d"));
    EXPECT_FALSE(co_await events.next());
  }());
}

TEST(StreamingTest, SseOverHttpArrivesEventByEventAndFreesTheConnection) {
  FakeHttpServer server;
  const auto recorded = morv_test::read_fixture("http/chat_completions_stream.sse");
  // Chunks cut mid-line, mid-field and between CR and LF.
  std::vector<std::string> chunks;
  for (std::size_t at = 0; at < recorded.size(); at += 97) {
    chunks.push_back(recorded.substr(at, 97));
  }
  server.route("POST", "/v1/chat/completions", Reply::sse(chunks));
  // Joined, these are "data: a" with two CRLFs and b likewise. Both CRs after a are parted from
  // their LFs, and each pair must still count as one line end.
  server.route("POST", "/crlf", Reply::sse({"data: a\r", "\n\r", "\ndata: b\r\n\r\n"}));
  HttpClient client(direct());

  run([&]() -> awaitable<void> {
    morv_core::Json body = {{"stream", true}};
    auto response = co_await client.open_stream(
        HttpRequest::post_json(server.url("/v1/chat/completions"), body));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.headers.get("content-type"), "text/event-stream");
    SseStream events(std::move(response.body));
    std::string text;
    int count = 0;
    bool done = false;
    while (auto event = co_await events.next()) {
      ++count;
      // This marker is not JSON and has to be caught before the parse. The loop goes on after it,
      // because the end is told by next, and the marker is among the 33 events counted.
      if (event->data == "[DONE]") {
        done = true;
        continue;
      }
      auto chunk = morv_core::Json::parse(event->data);
      // Element 0 of an empty list must not be read, and a delta need not carry any content.
      if (!chunk["choices"].empty() && chunk["choices"][0]["delta"].contains("content")) {
        text += chunk["choices"][0]["delta"]["content"].get<std::string>();
      }
    }
    EXPECT_TRUE(done);
    EXPECT_EQ(count, 33);
    EXPECT_EQ(
        text,
        "The quick brown fox jumps over the lazy dog, and then it rests in the shade of an old "
        "oak tree while the sun sets slowly behind the hills.");

    auto crlf =
        co_await client.open_stream(HttpRequest::post_json(server.url("/crlf"), morv_core::Json()));
    SseStream split(std::move(crlf.body));
    auto first = co_await split.next();
    auto second = co_await split.next();
    EXPECT_EQ(first->data, "a");
    EXPECT_EQ(second->data, "b");
    EXPECT_FALSE(co_await split.next());
  }());
  // One connection served both requests, so the first stream gave it back on reaching its end,
  // while events was still in scope.
  EXPECT_EQ(server.accept_count(), 1u);
}

TEST(StreamingTest, ACutStreamRaisesInsteadOfEndingQuietly) {
  FakeHttpServer server;
  // The third event is incomplete when the connection breaks. At a proper end of the body it would
  // be handed out as the last event, so the break must raise or a shortened text would pass for a
  // whole one.
  server.route("GET", "/sse", Reply::sse({"data: one\n\n", "data: two\n\n", "data: thr"}).cut());
  server.route("GET", "/jsonl", Reply::json_lines({"{\"a\":1}\n", "{\"a\":"}).cut());
  HttpClient client(direct());

  run([&]() -> awaitable<void> {
    // The body is a member of a temporary, so it is moved into the stream without std::move.
    SseStream events((co_await client.open_stream(HttpRequest::get(server.url("/sse")))).body);
    EXPECT_EQ((co_await events.next())->data, "one");
    EXPECT_EQ((co_await events.next())->data, "two");
    EXPECT_EQ(co_await morv_test::raised_by(events.next()), "httpx.RemoteProtocolError");

    JsonLinesStream lines(
        (co_await client.open_stream(HttpRequest::get(server.url("/jsonl")))).body);
    EXPECT_EQ((co_await lines.next())->at("a"), 1);
    // The line is broken JSON as well, but the error must name the lost connection rather than a
    // decode failure.
    EXPECT_EQ(co_await morv_test::raised_by(lines.next()), "httpx.RemoteProtocolError");
  }());
}

// Views hold until the next call, so each is copied out before the next.
awaitable<std::vector<std::string>> read_views(ByteStream& stream) {
  std::vector<std::string> pieces;
  // Ends on a missing view and not on an empty one, so an empty piece would be kept and noticed by
  // the test below.
  while (auto view = co_await stream.next_view()) {
    pieces.emplace_back(*view);
  }
  co_return pieces;
}

TEST(StreamingTest, ViewsOfABodyAddUpToItWhereverItComesFrom) {
  // The empty chunk in the middle gives no view of its own.
  auto held = ByteStream::from_chunks({"ab"s, ""s, "cd"s});
  EXPECT_EQ(run(read_views(held)), (std::vector<std::string>{"ab"s, "cd"s}));
  EXPECT_TRUE(held.finished());

  std::string body;
  std::vector<std::string> chunks;
  for (int i = 0; i < 200; ++i) {
    // The run of x grows from 1 to 97 and starts over, 97 at i = 96 and 1 at i = 97, so chunks of
    // 9 to 105 bytes meet the reads in varying places.
    chunks.push_back("data: " + std::string(static_cast<std::size_t>(i % 97 + 1), 'x') + "\n\n");
    body += chunks.back();
  }
  FakeHttpServer server;
  server.route("GET", "/chunked", Reply::sse(chunks));
  server.route("GET", "/whole", Reply::text(body, "text/event-stream"));
  HttpClient client(direct());
  run([&]() -> awaitable<void> {
    // The same bytes go out in chunks and as one body. The views may be cut differently in each,
    // so only their sum is compared.
    for (const std::string path : {"/chunked", "/whole"}) {
      auto response = co_await client.open_stream(HttpRequest::get(server.url(path)));
      std::string got;
      for (const auto& piece : co_await read_views(response.body)) {
        EXPECT_FALSE(piece.empty()) << path;
        got += piece;
      }
      EXPECT_EQ(got, body) << path;
    }
  }());
  // Both bodies ended where their framing said, so both connections went back.
  EXPECT_EQ(client.idle_connections(), 1u);
}

TEST(StreamingTest, JsonLinesAcrossChunksBlankLinesAndBadLines) {
  FakeHttpServer server;
  // Holds three values: the first ends in CRLF with a blank line after it, the second is cut
  // between key and value and followed by a line of spaces, and the third has no line end at all.
  server.route("GET", "/ok",
               Reply::json_lines({"{\"n\":1}\r\n\n{\"n\"", ":2}\n  \n{\"n\":3,\"s\":\"x\\ny\"}"}));
  server.route("GET", "/bad", Reply::json_lines({"{\"n\":1}\nnot json\n"}));
  HttpClient client(direct());
  run([&]() -> awaitable<void> {
    JsonLinesStream lines((co_await client.open_stream(HttpRequest::get(server.url("/ok")))).body);
    std::vector<morv_core::Json> values;
    while (auto value = co_await lines.next()) {
      values.push_back(*value);
    }
    EXPECT_EQ(values.size(), 3u);
    EXPECT_EQ(values[1]["n"], 2);
    // On the wire this was a backslash and an n, which the JSON parse turns into a line feed after
    // the lines have been cut.
    EXPECT_EQ(values[2]["s"], "x\ny");

    JsonLinesStream bad((co_await client.open_stream(HttpRequest::get(server.url("/bad")))).body);
    // The value before the bad line is still handed out; the error comes when that line is
    // reached.
    EXPECT_EQ((co_await bad.next())->at("n"), 1);
    bool failed = false;
    try {
      co_await bad.next();
    } catch (const morv_core::JSONDecodeError&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
  }());
}

// Builds a frame from a four-byte big-endian length and the payload. The length counts its own
// four bytes: "first" gives 5 + 4 = 9, so the bytes 0, 0, 0, 9 and then the text, and an empty
// payload gives 4. Each cast keeps the low eight bits of the shifted size.
std::string frame(const std::string& payload) {
  const auto size = static_cast<std::uint32_t>(payload.size() + 4);
  std::string out;
  out += static_cast<char>(size >> 24);
  out += static_cast<char>(size >> 16);
  out += static_cast<char>(size >> 8);
  out += static_cast<char>(size);
  return out + payload;
}

TEST(StreamingTest, BinaryFramesAreCutWhole) {
  const std::string body =
      frame("first") + frame("") + frame(std::string(300, 'z')) + frame("last");
  FakeHttpServer server;
  std::vector<std::string> chunks;
  // Three bytes are fewer than a length prefix, so every prefix is spread over at least two
  // chunks.
  for (std::size_t at = 0; at < body.size(); at += 3) {
    chunks.push_back(body.substr(at, 3));
  }
  server.route("POST", "/events", Reply::stream(chunks, "application/vnd.amazon.eventstream"));
  // The second frame states 11 bytes and only 6 are sent, after which the body ends in good order,
  // so it is the frame reader that has to notice the gap.
  server.route("POST", "/cut",
               Reply::stream({frame("whole"), frame("partial").substr(0, 6)},
                             "application/vnd.amazon.eventstream"));
  // The length says 2, less than the prefix alone takes up, so no frame can match it. The explicit
  // 6 keeps the leading zero bytes in the string.
  server.route("POST", "/bogus",
               Reply::stream({std::string("\0\0\0\2xx", 6)}, "application/octet-stream"));
  HttpClient client(direct());

  run([&]() -> awaitable<void> {
    auto frames = FrameStream::length_prefixed((co_await client.open_stream(HttpRequest::post_json(
                                                    server.url("/events"), morv_core::Json())))
                                                   .body);
    std::vector<std::string> got;
    while (auto next = co_await frames.next()) {
      // The prefix is part of what next gives, so the payload starts at byte 4. The frame without
      // a payload must come out as an empty string and not end the loop.
      got.push_back(next->substr(4));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"first", "", std::string(300, 'z'), "last"}));

    for (const std::string path : {"/cut", "/bogus"}) {
      auto stream = FrameStream::length_prefixed(
          (co_await client.open_stream(HttpRequest::post_json(server.url(path), morv_core::Json())))
              .body);
      std::string class_path;
      try {
        // Whole frames before the bad one are read and dropped. A stream that ended quietly would
        // leave class_path empty and fail the check below.
        while (co_await stream.next()) {
        }
      } catch (const RawProviderError& error) {
        class_path = error.class_path();
      }
      EXPECT_EQ(class_path, "httpx.RemoteProtocolError") << path;
    }
  }());
}

TEST(StreamingTest, StatusErrorsOnStreamsAndEarlyClose) {
  FakeHttpServer server;
  server.route("POST", "/stream",
               Reply::json({{"error", {{"type", "invalid_request_error"}}}}, 400));
  // Longer than one read, so that the stream cannot have ended when it is given up.
  const std::string padding = ":" + std::string(64 * 1024, 'x') + "\n\n";
  server.route("GET", "/long", Reply::sse({"data: 1\n\n", padding, "data: 2\n\n", "data: 3\n\n"}));
  HttpClient client(direct());
  run([&]() -> awaitable<void> {
    auto response = co_await client.open_stream(
        HttpRequest::post_json(server.url("/stream"), morv_core::Json()));
    EXPECT_EQ(response.status, 400);
    std::optional<int> status;
    std::optional<morv_core::Json> body;
    try {
      // The error carries the JSON sent with the 400, so the streaming response reads its body
      // before raising.
      co_await response.raise_for_status();
    } catch (const RawProviderError& error) {
      status = error.status_code();
      body = error.body();
    }
    EXPECT_EQ(status, 400);
    // A JSON null takes the place of a missing body, so the comparison fails instead of an empty
    // optional being read.
    EXPECT_EQ(body.value_or(nullptr)["error"]["type"], "invalid_request_error");

    // Giving a stream up early closes its connection rather than pooling a half-read one.
    auto idle_before = client.idle_connections();
    {
      // The inner scope destroys the stream after one event, with the rest of the body unread.
      SseStream events((co_await client.open_stream(HttpRequest::get(server.url("/long")))).body);
      EXPECT_EQ((co_await events.next())->data, "1");
    }
    // The count before included the connection left by the 400, whose body had been read. Opening
    // /long took it out of the pool, and it must not come back.
    EXPECT_EQ(client.idle_connections(), idle_before - 1);
    auto again = co_await client.send(HttpRequest::get(server.url("/long")));
    EXPECT_EQ(again.body, "data: 1\n\n" + padding + "data: 2\n\ndata: 3\n\n");
  }());
  // Two connections for three requests: the first served /stream and the abandoned /long, and the
  // last request had to open another.
  EXPECT_EQ(server.accept_count(), 2u);
}

}  // namespace
}  // namespace platform::http
