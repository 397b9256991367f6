// The xAI voice connection: its handshake and each client event as the bytes
// a loopback server receives.
#include "platform/xai/realtime.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/secret_string.hpp"
#include "morv_core/tool.hpp"
#include "tests/support/fake_websocket_server.hpp"
#include "tests/support/run.hpp"

namespace platform::xai {
namespace {

using boost::asio::awaitable;
using morv_core::Json;
using morv_test::FakeWebSocketServer;
using morv_test::WsMessage;

// A server that answers nothing, so that what it received is only what the
// connection sent.
struct SilentServer {
  // The handler must return a list of actions; an empty one means that nothing is sent back.
  SilentServer() {
    server.on_message([](const WsMessage&) { return std::vector<morv_test::WsAction>{}; });
  }
  RealtimeOptions options() const {
    RealtimeOptions options;
    options.base_url = server.url("/v1/realtime");
    return options;
  }
  // Besides collecting the payloads, this checks that every event came as a text frame. A binary
  // one fails the calling test but is still collected.
  std::vector<std::string> texts() const {
    std::vector<std::string> texts;
    for (const WsMessage& message : server.received()) {
      EXPECT_FALSE(message.binary);
      texts.push_back(message.data);
    }
    return texts;
  }
  FakeWebSocketServer server;
};

// Runs one whole connection: it opens, the body sends its events, and the connection closes when
// the body returns. Tests read what the server received only after this returns.
void converse(const SilentServer& server, std::string_view model,
              std::function<awaitable<void>(RealtimeConnection&)> body) {
  morv_test::run(with_realtime_connection(morv_core::SecretString("xai-key"), model,
                                          server.options(), std::move(body)));
  // The close follows the events on the same connection, so once its code has been recorded,
  // everything sent before it has been received.
  server.server.wait_for_close_codes(1);
}

TEST(XaiRealtimeConnection, TheKeyTravelsInTheHandshakeAndTheModelInTheQuery) {
  SilentServer server;
  // The body does nothing, so the connection is just opened and closed. The space in the model
  // name shows the query encoding: it arrives as a plus sign.
  converse(server, "grok voice", [](RealtimeConnection&) -> awaitable<void> { co_return; });
  const auto handshakes = server.server.handshakes();
  ASSERT_EQ(handshakes.size(), 1u);
  EXPECT_EQ(handshakes[0].target, "/v1/realtime?model=grok+voice");
  EXPECT_EQ(handshakes[0].headers.get("Authorization"), "Bearer xai-key");
  // 1000 is the WebSocket code for a normal closure, so the client ended the connection properly
  // rather than dropping it.
  EXPECT_EQ(server.server.close_codes(), std::vector<std::uint16_t>{1000});
}

TEST(XaiRealtimeConnection, ClientEventsAreWrittenAsPythonWritesThem) {
  SilentServer server;
  // These values are locals of the test, not of the coroutine, so references to them stay valid
  // across every suspension until converse() returns.
  const Json session{
      {"voice", "eve"},
      {"audio", {{"input", {{"format", {{"type", "audio/pcm"}, {"rate", 16000}}}}}}}};
  const std::string text = "Hello!";
  // The length is passed explicitly, as the bytes are raw audio and not text. Four bytes give
  // eight Base64 characters, the last two of them padding: AQIDBA==.
  const std::string pcm("\x01\x02\x03\x04", 4);
  const std::string call_1 = "call_1";
  const std::string c = "c";
  // The helpers wrap a result as {"output": ...} or a failure as {"error": ...}. That object is
  // then sent as a string inside the event, which is why its quotes appear escaped in the expected
  // text.
  const Json five = realtime_tool_output(Json(5));
  const Json failed = realtime_tool_error("boom");
  const Json nested = realtime_tool_output(Json{{"temp", 21.5}, {"tags", {"a", "b"}}});
  converse(server, "m", [&](RealtimeConnection& connection) -> awaitable<void> {
    co_await connection.session_update(session);
    co_await connection.user_text_message(text);
    co_await connection.response_create();
    co_await connection.response_cancel();
    co_await connection.input_audio_buffer_append(pcm);
    co_await connection.function_call_output(call_1, five);
    co_await connection.function_call_output(c, failed);
    co_await connection.function_call_output(c, nested);
  });
  // The events are compared as text, so the order of keys and the space after each colon and comma
  // count as well; a plain dump() writes no such spaces.
  EXPECT_EQ(
      server.texts(),
      (std::vector<std::string>{
          R"({"type": "session.update", "session": {"voice": "eve", "audio": {"input": )"
          R"({"format": {"type": "audio/pcm", "rate": 16000}}}}})",
          R"({"type": "conversation.item.create", "item": {"type": "message", "role": "user", )"
          R"("content": [{"type": "input_text", "text": "Hello!"}]}})",
          R"({"type": "response.create"})",
          R"({"type": "response.cancel"})",
          R"({"type": "input_audio_buffer.append", "audio": "AQIDBA=="})",
          R"({"type": "conversation.item.create", "item": {"type": "function_call_output", )"
          R"("call_id": "call_1", "output": "{\"output\": 5}"}})",
          R"({"type": "conversation.item.create", "item": {"type": "function_call_output", )"
          R"("call_id": "c", "output": "{\"error\": \"Tool 'boom' execution failed\"}"}})",
          R"({"type": "conversation.item.create", "item": {"type": "function_call_output", )"
          R"("call_id": "c", "output": "{\"output\": {\"temp\": 21.5, \"tags\": [\"a\", \"b\"]}}"}})",
      }));
}

TEST(XaiRealtimeConnection, NonAsciiTextIsEscapedSoTheServiceGetsPureAscii) {
  SilentServer server;
  // "Café 🎉" and a quote: an escape per BMP character, a surrogate pair beyond it.
  const std::string text = "Caf\xc3\xa9 \xf0\x9f\x8e\x89 \"ok\"";
  converse(server, "m", [&](RealtimeConnection& connection) -> awaitable<void> {
    co_await connection.user_text_message(text);
  });
  const auto texts = server.texts();
  ASSERT_EQ(texts.size(), 1u);
  // In the raw string the escapes are literal characters, just as sent. U+00E9 fits one escape.
  // U+1F389 lies beyond the BMP: less 0x10000 it is 0xF389, whose top ten bits give d83c and whose
  // low ten give df89.
  EXPECT_NE(texts[0].find(R"("text": "Caf\u00e9 \ud83c\udf89 \"ok\"")"), std::string::npos)
      << texts[0];
  // The bytes are read as unsigned because a plain char may be signed, and a byte of 0x80 or more
  // would then be negative and pass the check.
  for (unsigned char c : texts[0]) {
    EXPECT_LT(c, 0x80);
  }
}

TEST(XaiRealtimeConnection, AudioAppendCarriesPaddedBase64OfTheWholeChunk) {
  SilentServer server;
  const std::string pcm(3200, '\x7f');
  converse(server, "m", [&](RealtimeConnection& connection) -> awaitable<void> {
    co_await connection.input_audio_buffer_append(pcm);
  });
  const auto texts = server.texts();
  ASSERT_EQ(texts.size(), 1u);
  // 3200 bytes are 1066 groups of three and two bytes left over. That makes 1067 groups of four
  // characters, 4268 in all, the last one padded.
  EXPECT_EQ(Json::parse(texts[0])["audio"].get<std::string>().size(), 4268u);
}

TEST(XaiRealtimeConnection, AResultJsonCannotHoldFailsBeforeAnythingIsSent) {
  SilentServer server;
  const std::string call = "c";
  // Wrapping a binary value succeeds; the TypeError comes later, when function_call_output() has
  // to write it as JSON.
  const Json bytes = realtime_tool_output(Json::binary({1, 2}));
  converse(server, "m", [&](RealtimeConnection& connection) -> awaitable<void> {
    bool refused = false;
    try {
      co_await connection.function_call_output(call, bytes);
    } catch (const morv_core::TypeError&) {
      refused = true;
    }
    EXPECT_TRUE(refused);
    // The connection stays usable after the refusal. This event is the only one the server
    // receives, so no part of the refused one was sent.
    co_await connection.response_create();
  });
  EXPECT_EQ(server.texts(), std::vector<std::string>{R"({"type": "response.create"})"});
}

TEST(XaiRealtimeConnection, ReceiveHandsOutTextAndBinaryMessagesAndEndsWithTheServer) {
  FakeWebSocketServer server;
  // The server speaks first here, without waiting for a client event: one text message, one binary
  // message, then a close.
  server.greet({morv_test::WsAction::text(R"({"type": "conversation.created"})"),
                morv_test::WsAction::binary(R"({"type": "session.updated"})"),
                morv_test::WsAction::close()});
  RealtimeOptions options;
  options.base_url = server.url("/v1/realtime");
  std::vector<std::string> seen;
  morv_test::run(with_realtime_connection(morv_core::SecretString("k"), "m", options,
                                          [&](RealtimeConnection& connection) -> awaitable<void> {
                                            // receive() gives an empty optional once the server
                                            // has closed, which ends the loop without an
                                            // exception. Text and binary messages both come out as
                                            // plain strings, with nothing to tell them apart.
                                            while (auto message = co_await connection.receive()) {
                                              seen.push_back(*message);
                                            }
                                          }));
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"type": "conversation.created"})",
                                            R"({"type": "session.updated"})"}));
}

TEST(XaiRealtimeFunctionDeclaration, IsFlat) {
  const morv_core::Tool tool = morv_core::Tool::from_sync(
      "get_weather", "Weather of a city.",
      Json{{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}},
      [](const Json&) { return Json("sunny"); });
  // Name, description and parameters stand beside "type" at the top level, not inside a nested
  // "function" object. The tool's callback plays no part, since only its description is written
  // out.
  EXPECT_EQ(realtime_wire_text(realtime_function_declaration(tool)),
            R"({"type": "function", "name": "get_weather", "description": "Weather of a city.", )"
            R"("parameters": {"type": "object", "properties": {"city": {"type": "string"}}}})");
}

}  // namespace
}  // namespace platform::xai
