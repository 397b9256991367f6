/*
 * Each connection becomes a WebSocket session run by serve_realtime, which greets the client and
 * then handles its events one at a time. A conversation item only updates the remembered text; a
 * response request makes answer send it back as transcript pieces, then as audio. While an answer
 * is being sent no further events are read, so they wait their turn.
 */
#include "examples/support/realtime_stand_in.hpp"

#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>

#include "morv_core/base64.hpp"
#include "morv_core/json.hpp"

namespace example {

namespace {

namespace websocket = boost::beast::websocket;
using boost::asio::awaitable;
using boost::asio::use_awaitable;
using morv_core::Json;
using Socket = websocket::stream<boost::asio::ip::tcp::socket>;

// Half a second of a quiet 440 Hz tone: 16-bit little-endian mono at 24 kHz.
std::string stand_in_tone() {
  constexpr int kRate = 24000;
  std::string pcm;
  for (int i = 0; i < kRate / 2; ++i) {
    const auto sample = static_cast<std::int16_t>(3000 * std::sin(2 * M_PI * 440.0 * i / kRate));
    // Low byte first: a sample of 1000, 0x03E8, is stored as E8 then 03. The loop makes 12000
    // samples, or 24000 bytes.
    pcm.push_back(static_cast<char>(sample & 0xff));
    pcm.push_back(static_cast<char>((sample >> 8) & 0xff));
  }
  return pcm;
}

awaitable<void> send_stand_in_event(Socket& socket, Json event) {
  const std::string text = event.dump();
  socket.text(true);
  // Awaiting each write before the next keeps to the stream's limit of one write at a time, and
  // `text` outlives the write in this frame.
  co_await socket.async_write(boost::asio::buffer(text), use_awaitable);
}

awaitable<void> answer(Socket& socket, const std::string& heard) {
  Json created{{"type", "response.created"}};
  co_await send_stand_in_event(socket, std::move(created));
  const std::string reply = "(local stand-in) You said: " + heard;
  // Hearing "hi" gives a reply of 29 bytes, sent as pieces of 12, 12 and 5.
  for (std::size_t at = 0; at < reply.size(); at += 12) {
    Json delta{{"type", "response.output_audio_transcript.delta"}, {"delta", reply.substr(at, 12)}};
    co_await send_stand_in_event(socket, std::move(delta));
  }
  const std::string tone = stand_in_tone();
  // 4800 bytes are 2400 samples, a tenth of a second, so the tone takes five events. The even size
  // keeps both bytes of a sample together, and each piece is encoded on its own.
  for (std::size_t at = 0; at < tone.size(); at += 4800) {
    Json delta{{"type", "response.output_audio.delta"},
               {"delta", morv_core::base64_encode(tone.substr(at, 4800))}};
    co_await send_stand_in_event(socket, std::move(delta));
  }
  Json done{{"type", "response.done"}, {"response", {{"status", "completed"}}}};
  co_await send_stand_in_event(socket, std::move(done));
}

awaitable<void> serve_realtime(boost::asio::ip::tcp::socket tcp) {
  Socket socket(std::move(tcp));
  try {
    co_await socket.async_accept(use_awaitable);
    Json created{{"type", "session.created"}, {"session", {{"type", "realtime"}}}};
    co_await send_stand_in_event(socket, std::move(created));
    // Kept per connection, and spoken back if a response is requested before any text has come.
    std::string heard = "nothing yet";
    for (;;) {
      // A fresh buffer for each message, because async_read appends to what is already there.
      boost::beast::flat_buffer buffer;
      co_await socket.async_read(buffer, use_awaitable);
      Json event = Json::parse(boost::beast::buffers_to_string(buffer.data()), nullptr, false);
      // Malformed JSON and values that are not objects get an empty type, which matches no branch
      // and is ignored.
      const std::string type = event.is_object() ? event.value("type", "") : "";
      if (type == "session.update") {
        Json updated{{"type", "session.updated"}, {"session", event["session"]}};
        co_await send_stand_in_event(socket, std::move(updated));
      } else if (type == "conversation.item.create") {
        const Json content = event["item"].value("content", Json::array());
        // Only the first content part is looked at. An item without text there leaves the earlier
        // text in place.
        if (!content.empty() && content[0].contains("text")) {
          heard = content[0]["text"].get<std::string>();
        }
      } else if (type == "response.create") {
        co_await answer(socket, heard);
      }
    }
  } catch (const std::exception&) {
    // The client went away; the connection is over.
  }
}

}  // namespace

RealtimeStandIn::RealtimeStandIn() : server_(&serve_realtime) {}

}  // namespace example
