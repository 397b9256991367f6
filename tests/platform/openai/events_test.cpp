#include "platform/openai/events.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/openai/client.hpp"
#include "platform/openai/responses.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/read_in_place.hpp"
#include "tests/support/run.hpp"

namespace platform::openai {
namespace {

// What a reader made of a text: what `read` returns ("ok" when nothing), or
// the error it raised.
template <typename Read>
std::string outcome(Read read) {
  try {
    if constexpr (std::is_void_v<decltype(read())>) {
      read();
      return "ok";
    } else {
      return read();
    }
  } catch (const RawProviderError& error) {
    return error.class_path() + " " + error.what();
  } catch (const morv_core::JSONDecodeError&) {
    return "JSONDecodeError";
  } catch (const morv_core::RecursionError&) {
    return "RecursionError";
  }
}

bool fits_one_line(const std::string& text) {
  return text.find_first_of("\r\n") == std::string::npos;
}

// Each text sent as the one event of a stream and read in place, as the
// invokers read it: the event views the stream's buffers (its line ended by
// an LF, or by a CRLF for every other text), and `read` is what is made of
// it, or the error the stream raised.
template <typename Read>
std::vector<std::string> outcomes_in_place(const std::vector<std::string>& texts, Read read) {
  morv_test::ProviderServer server;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string end = i % 2 == 0 ? "\n\n" : "\r\n\r\n";
    server.reply("POST", "/responses", morv_test::Reply::sse({"data: " + texts[i] + end}));
  }
  ClientOptions options;
  options.api_key = morv_core::SecretString("sk-test");
  options.base_url = server.base_url();
  AsyncOpenAI client(options);
  const morv_core::Json params = {{"model", "m"}, {"stream", true}};
  std::vector<std::string> outcomes;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    outcomes.push_back(outcome([&] {
      std::string made = "(no event)";
      morv_test::run([&]() -> boost::asio::awaitable<void> {
        auto stream = co_await client.responses().create_stream(params);
        co_await morv_test::read_in_place(stream,
                                          [&](const ServerEvent& event) { made = read(event); });
      }());
      return made;
    }));
  }
  return outcomes;
}

std::string nested(std::size_t depth) {
  return R"({"type":"x","v":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// The event reader checks only a few members by itself; everything else must
// fail or pass exactly as the full parser decides, so that no event it lets
// through can fail later when its JSON is built.
TEST(ServerEventReader, AcceptsExactlyWhatTheFullParserAccepts) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"type":"response.completed","response":{"usage":{"input_tokens":1e400}}})",
       "JSONDecodeError"},
      {R"({"type":"x","n":-1e400})", "JSONDecodeError"},
      {R"({"type":"x","n":1e-400})", "ok"},                          // underflow reads as 0
      {R"({"type":"x","n":123456789012345678901234567890})", "ok"},  // a double
      {R"({"type":"x","n":-9223372036854775809})", "ok"},
      {R"({"type":"x","n":18446744073709551615})", "ok"},
      {R"({"type":"x","n":-0.0e+0})", "ok"},
      {R"({"type":"x","n":01})", "JSONDecodeError"},
      {R"({"type":"x","n":1.})", "JSONDecodeError"},
      {R"({"type":"x","n":.5})", "JSONDecodeError"},
      {R"({"type":"x","n":-})", "JSONDecodeError"},
      {R"({"type":"x","n":NaN})", "JSONDecodeError"},
      {R"({"type":"x","ok":tru})", "JSONDecodeError"},
      {R"({"type":"x","ok":nul})", "JSONDecodeError"},
      {R"({"type":"x","ok":nullx})", "JSONDecodeError"},
      {R"({"type":"x","ok":[true,false,null]})", "ok"},
      {R"({"type":tru})", "JSONDecodeError"},
      {R"({"type":1e400,"delta":"a"})", "JSONDecodeError"},
      {R"({"type":"x","delta":"\ud800"})", "JSONDecodeError"},  // lone surrogate
      {R"({"type":"x","s":"\udc00x"})", "JSONDecodeError"},
      {R"({"type":"x","s":"\ud83d\ude00"})", "ok"},
      {R"({"type":"x","s":"\x"})", "JSONDecodeError"},
      {R"({"type":"x","\q":1})", "JSONDecodeError"},  // bad escape in a key
      {"{\"type\":\"x\",\"s\":\"a\x01\"}", "JSONDecodeError"},
      {"{\"type\":\"x\",\"s\":\"\xff\xfe\"}", "JSONDecodeError"},  // invalid UTF-8
      {"{\"type\":\"x\",\"s\":\"\xc0\xaf\"}", "JSONDecodeError"},  // overlong
      {"{\"type\":\"x\",\"\xed\xa0\x80\":1}", "JSONDecodeError"},  // encoded surrogate
      {R"({"type":"x"} {"type":"y"})", "JSONDecodeError"},
      {R"({"type":"x"}})", "JSONDecodeError"},
      {R"({"type":"x"}garbage)", "JSONDecodeError"},
      {std::string("{\"type\":\"x\"}") + '\0' + "{\"a\":1e400}", "JSONDecodeError"},
      {R"({"type":"x",})", "JSONDecodeError"},
      {R"({"type":"x","a":[1,]})", "JSONDecodeError"},
      {R"({"type":"x","a":{"b" 1}})", "JSONDecodeError"},
      {R"({'type':'x'})", "JSONDecodeError"},
      {R"({"type":"x")", "JSONDecodeError"},
      {" \t\r\n{\"type\":\"x\"} \n", "ok"},
      {"\xEF\xBB\xBF{\"type\":\"x\"}", "ok"},  // a leading byte order mark
      {nested(morv_core::kMaxJsonDepth - 1), "ok"},
      {nested(morv_core::kMaxJsonDepth), "RecursionError"},
  };
  std::vector<std::string> streamed;
  std::vector<std::string> expected_streamed;
  for (const auto& [text, expected] : cases) {
    // Each text also as a per-token event, which is read where it lies.
    std::string as_delta = text;
    if (const std::size_t at = as_delta.find(R"("type":"x")"); at != std::string::npos) {
      as_delta.replace(at, 10, R"("type":"response.output_text.delta")");
    }
    for (const std::string& sent : {text, as_delta}) {
      SCOPED_TRACE(sent);
      EXPECT_EQ(outcome([&] { morv_core::parse_json(sent); }), expected);
      EXPECT_EQ(outcome([&] { parse_server_event(sent).json(); }), expected);
      if (fits_one_line(sent)) {
        streamed.push_back(sent);
        expected_streamed.push_back(expected);
      }
    }
  }
  EXPECT_EQ(outcomes_in_place(streamed,
                              [](const ServerEvent& event) {
                                event.json();
                                return "ok";
                              }),
            expected_streamed);
}

// A per-token event read where it lies ends as any other event: repeated
// members, escaped keys, an error member and deep nesting decide alike.
TEST(ServerEventReader, PerTokenEventsEndAsAnyEvent) {
  const auto made = [](const ServerEvent& event) {
    return event.type() + " " + std::string(event.delta_view().value_or("(none)"));
  };
  const std::string type = R"({"type":"response.output_text.delta",)";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {type + R"("delta":"x","delta":1,"delta":"y","delta":[2]})",
       "response.output_text.delta (none)"},
      {type + R"("delta":"x","delta":1,"delta":"y"})", "response.output_text.delta y"},
      {type + R"("delta":"x","type":"b"})", "b x"},
      {type + R"("delta":"x","type":1})", " x"},
      {R"({"\u0074ype":"response.output_text.delta","d\u0065lta":"x"})",
       "response.output_text.delta x"},
      {R"({"type":"response.output_text\u002edelta","delta":"x"})", "response.output_text.delta x"},
      {type + R"("delta":"x","error":null})", "response.output_text.delta x"},
      {type + R"("delta":"x","error":{"message":"boom"}})", "openai.APIError boom"},
      {R"({"type":"response.refusal.delta","delta":"no"})", "response.refusal.delta no"},
      {type + R"("delta":{"a":[1,{"b":"\ud83d\ude00"}]}})", "response.output_text.delta (none)"},
      {type + R"("delta":"x","v":)" + std::string(40, '[') + std::string(40, ']') + "}",
       "response.output_text.delta x"},
      {type + R"("delta":")" + std::string(5000, 'd') + R"("})",
       "response.output_text.delta " + std::string(5000, 'd')},
  };
  std::vector<std::string> texts;
  std::vector<std::string> expected_outcomes;
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(outcome([&] { return made(parse_server_event(text)); }), expected);
    texts.push_back(text);
    expected_outcomes.push_back(expected);
  }
  // The same events read in place from a stream, as the invokers read them.
  EXPECT_EQ(outcomes_in_place(texts, made), expected_outcomes);
}

TEST(ServerEventReader, KeepsTypeAndStringDeltaOnly) {
  const auto event = parse_server_event(
      R"({"delta":"caf\u00e9","type":"response.output_text.delta","n":[{"x":null}]})");
  EXPECT_EQ(event.type(), "response.output_text.delta");
  EXPECT_EQ(event.delta_view(), "caf\xc3\xa9");
  EXPECT_EQ(event.json()["n"][0]["x"], nullptr);
  const auto numeric = parse_server_event(R"({"type":"response.x","delta":{"a":1}})");
  EXPECT_FALSE(numeric.delta_view().has_value());
  // Copies and moves keep the type, a per-token one as well as another.
  auto copied = event;
  const auto moved = std::move(copied);
  const auto other = numeric;
  EXPECT_EQ(moved.type(), "response.output_text.delta");
  EXPECT_EQ(other.type(), "response.x");
  EXPECT_THROW(parse_server_event("[1]"), morv_core::JSONDecodeError);
  // A repeated member counts by its last value, as in the tree: a type that
  // ends as a number is no type; short events and long ones are read alike.
  for (const std::string& padding : {std::string(), std::string(5000, 'p')}) {
    const auto repeated = parse_server_event(R"({"type":"a","delta":"x","pad":")" + padding +
                                             R"(","type":"b","delta":"y","type":1})");
    EXPECT_EQ(repeated.type(), "");
    EXPECT_EQ(repeated.delta_view(), "y");
  }
}

boost::asio::awaitable<std::vector<std::string>> stream_types(AsyncOpenAI& client,
                                                              morv_core::Json params,
                                                              std::string& raised) {
  auto stream = co_await client.responses().create_stream(std::move(params));
  std::vector<std::string> types;
  try {
    while (auto event = co_await stream.next()) {
      types.push_back(event->type());
    }
  } catch (const morv_core::JSONDecodeError&) {
    raised = "JSONDecodeError";
  }
  co_return types;
}

// A terminal event the full parser rejects fails the stream at that event,
// with the decode error, after the events before it.
TEST(ServerEventReader, MalformedTerminalEventFailsTheStreamWithADecodeError) {
  morv_test::ProviderServer server;
  server.reply(
      "POST", "/responses",
      morv_test::Reply::sse({"event: response.output_text.delta\n"
                             "data: {\"type\":\"response.output_text.delta\",\"delta\":\"Hi\"}\n\n",
                             "event: response.completed\n"
                             "data: {\"type\":\"response.completed\",\"response\":{\"id\":\"r\","
                             "\"usage\":{\"input_tokens\":1e400,\"output_tokens\":2}}}\n\n"}));
  ClientOptions options;
  options.api_key = morv_core::SecretString("sk-test");
  options.base_url = server.base_url();
  AsyncOpenAI client(options);
  std::string raised;
  const auto types =
      morv_test::run(stream_types(client, {{"model", "m"}, {"stream", true}}, raised));
  EXPECT_EQ(types, std::vector<std::string>{"response.output_text.delta"});
  EXPECT_EQ(raised, "JSONDecodeError");
}

// Taking buffered events without suspending and awaiting the rest give every
// event once, in order; a keep-alive and an event without data among the
// buffered ones are skipped, and "[DONE]" ends the stream.
TEST(ServerEventReader, BufferedAndReadEventsComeOnceInOrder) {
  morv_test::ProviderServer server;
  server.reply("POST", "/responses",
               morv_test::Reply::sse({"data: {\"type\":\"a\"}\n\n: keep-alive\n\n"
                                      "event: ping\n\ndata: {\"type\":\"b\"}\n\n",
                                      "data: {\"type\":\"c\"}\n\ndata: [DONE]\n\n"}));
  ClientOptions options;
  options.api_key = morv_core::SecretString("sk-test");
  options.base_url = server.base_url();
  AsyncOpenAI client(options);
  std::vector<std::string> types;
  const morv_core::Json params = {{"model", "m"}, {"stream", true}};
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    auto stream = co_await client.responses().create_stream(params);
    for (;;) {
      std::optional<ServerEvent> event = stream.try_next();
      if (!event && !(event = co_await stream.next())) {
        break;
      }
      types.push_back(event->type());
    }
    EXPECT_FALSE(stream.try_next().has_value());
  }());
  EXPECT_EQ(types, (std::vector<std::string>{"a", "b", "c"}));
}

// Events read in place reuse the storage of the one before: each must still
// hold its own text, type, delta and parsed form, whether the next is longer
// or shorter, has no delta, or has a type of its own.
TEST(ServerEventReader, EventsReadInPlaceEachHoldTheirOwnText) {
  std::vector<std::string> sent;
  std::string body;
  for (const std::size_t length : {300, 5, 80, 4000, 1, 120}) {
    sent.push_back(R"({"type":"response.output_text.delta","delta":")" + std::string(length, 'x') +
                   R"("})");
    body += "data: " + sent.back() + "\n\n";
    if (length == 80) {
      sent.push_back(R"({"type":"response.custom.event","n":1})");
      body += "data: " + sent.back() + "\n\n";
    }
  }
  // An escaped delta is decoded into the reader's buffer, which the next
  // event's text must not disturb in the event's copy.
  for (const std::string event : {R"({"type":"response.output_text.delta","delta":"caf\u00e9"})",
                                  R"({"type":"response.output_text.delta","delta":"y"})"}) {
    sent.push_back(event);
    body += "data: " + sent.back() + "\n\n";
  }
  body += "data: [DONE]\n\n";
  morv_test::ProviderServer server;
  server.reply("POST", "/responses", morv_test::Reply::sse({body}));
  ClientOptions options;
  options.api_key = morv_core::SecretString("sk-test");
  options.base_url = server.base_url();
  AsyncOpenAI client(options);
  std::vector<std::string> texts;
  std::vector<std::string> types;
  std::vector<std::string> deltas;
  // Copies own their text: they outlive the stream whose buffers the events
  // read in place view.
  std::vector<ServerEvent> copies;
  const morv_core::Json params = {{"model", "m"}, {"stream", true}};
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    auto stream = co_await client.responses().create_stream(params);
    co_await morv_test::read_in_place(stream, [&](const ServerEvent& event) {
      copies.push_back(event);
      texts.emplace_back(event.data_view());
      types.push_back(event.type());
      deltas.emplace_back(event.delta_view().value_or("(none)"));
      EXPECT_EQ(event.json()["type"], event.type());
    });
    EXPECT_EQ(stream.try_next_in_place(), nullptr);
  }());
  EXPECT_EQ(texts, sent);
  ASSERT_EQ(copies.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(copies[i].data_view(), sent[i]);
    EXPECT_EQ(copies[i].delta_view().value_or("(none)"), deltas[i]);
    EXPECT_EQ(copies[i].json()["type"], types[i]);
  }
  ASSERT_EQ(deltas.size(), 9u);
  EXPECT_EQ(deltas[7], "caf\xc3\xa9");
  EXPECT_EQ(deltas[8], "y");
  EXPECT_EQ(types[3], "response.custom.event");
  EXPECT_EQ(deltas[3], "(none)");
  EXPECT_EQ(types[4], "response.output_text.delta");
  EXPECT_EQ(deltas[4], std::string(4000, 'x'));
  EXPECT_EQ(deltas[5], "x");
  // A stream moved from yields nothing in place either.
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    auto stream = co_await client.responses().create_stream(params);
    EventStream moved = std::move(stream);
    EXPECT_EQ(co_await stream.next_in_place(), nullptr);
    EXPECT_NE(co_await moved.next_in_place(), nullptr);
  }());
}

}  // namespace
}  // namespace platform::openai
