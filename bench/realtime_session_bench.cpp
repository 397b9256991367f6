// What a realtime session costs per event over a bare read of its websocket.
//
// A loopback OpenAI Realtime service answers each "response.create" with a
// recorded answer whose audio and transcript deltas (20 ms of speech, then
// one transcript word) are repeated 2,000 times before "response.done", as
// the service streams a spoken answer. Each round times, one after the other
// on the same event loop:
//   bare_realtime_read  a Beast websocket read of the same messages, one
//                       message per read as any reader takes them, from the
//                       request to "response.done"
//   realtime_session    `OpenAIRealtimeSession::start` with an input that
//                       types one line and an output that keeps what
//                       reaches it, from the call to the `TEXT_COMPLETE`
//                       activity reaching the output (the end of the answer
//                       as a user hears it)
// per server event, and reports the session against the bare read in the
// same rounds (bench/support/rounds.hpp), failing when the two read
// differently.
//
// Run: build/bench/realtime_session_bench [rounds [case,case...]]
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/rounds.hpp"
#include "morv_core/async_sync.hpp"
#include "morv_core/base64.hpp"
#include "morv_core/json.hpp"
#include "morv_inference/realtime_session/input_streamer/input_streamer.hpp"
#include "morv_inference/realtime_session/openai_realtime_session.hpp"
#include "morv_inference/realtime_session/output_streamer/output_streamer.hpp"
#include "tests/support/fake_websocket_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace realtime = morv_inference::realtime_session;
using morv_bench::Clock;
using morv_core::Json;
using realtime::schema::RealtimeActivityType;
using realtime::schema::RealtimeDataType;
using realtime::schema::RealtimeEvent;

constexpr int kDeltaPairs = 2000;
constexpr int kEvents = 2 * kDeltaPairs + 1;  // the deltas, then "response.done"

// The server events of the recording, by type.
Json recorded(const std::string& type) {
  std::istringstream lines(morv_test::read_fixture("realtime/openai/text-turn-audio-reply.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) {
      continue;
    }
    Json entry = Json::parse(line);
    if (entry["dir"] == "server" && entry["event"]["type"] == type) {
      return entry["event"];
    }
  }
  throw std::runtime_error("no " + type + " in the recording");
}

// The answer as the service streams it: the recording's deltas, the audio
// one carrying 20 ms of a 24 kHz tone (the recording's own is a placeholder).
std::vector<morv_test::WsAction> spoken_answer() {
  std::string pcm;
  for (int i = 0; i < 480; ++i) {
    const auto sample = static_cast<std::int16_t>((i % 48) * 300 - 7000);
    pcm.push_back(static_cast<char>(sample & 0xff));
    pcm.push_back(static_cast<char>((sample >> 8) & 0xff));
  }
  Json audio = recorded("response.output_audio.delta");
  audio["delta"] = morv_core::base64_encode(pcm);
  const std::string audio_text = audio.dump();
  const std::string transcript_text = recorded("response.output_audio_transcript.delta").dump();
  std::vector<morv_test::WsAction> answer;
  for (int i = 0; i < kDeltaPairs; ++i) {
    answer.push_back(morv_test::WsAction::text(audio_text));
    answer.push_back(morv_test::WsAction::text(transcript_text));
  }
  answer.push_back(morv_test::WsAction::text(recorded("response.done").dump()));
  return answer;
}

// The floor: the same messages read with Beast's websocket stream over a
// fresh loopback connection, each looked at once.
asio::awaitable<Clock::time_point> bare_read(std::uint16_t port, std::size_t& messages) {
  auto executor = co_await asio::this_coro::executor;
  beast::websocket::stream<beast::tcp_stream> socket(executor);
  co_await beast::get_lowest_layer(socket).async_connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), asio::use_awaitable);
  co_await socket.async_handshake("127.0.0.1:" + std::to_string(port),
                                  "/v1/realtime?model=gpt-realtime", asio::use_awaitable);
  const std::string request = R"({"type":"response.create"})";
  co_await socket.async_write(asio::buffer(request), asio::use_awaitable);
  Clock::time_point ended;
  for (beast::flat_buffer buffer;; buffer.clear()) {
    co_await socket.async_read(buffer, asio::use_awaitable);
    ++messages;
    const std::string_view text(static_cast<const char*>(buffer.data().data()), buffer.size());
    if (text.find(R"("response.done")") != std::string_view::npos) {
      ended = Clock::now();
      break;
    }
  }
  co_await socket.async_close(beast::websocket::close_code::normal, asio::use_awaitable);
  co_return ended;
}

// Keeps what reaches it and notes when the answer ended.
class KeptOutput : public realtime::output_streamer::BaseOutputStreamer {
 public:
  asio::awaitable<void> handle(const RealtimeEvent& event) override {
    if (event.data_type == RealtimeDataType::kAudio) {
      audio_bytes += event.bytes().size();
    } else if (event.is_activity(RealtimeActivityType::kTextComplete)) {
      answered_at = Clock::now();
      answered.set();
    } else if (event.data_type == RealtimeDataType::kText) {
      text_bytes += event.text().size();
    }
    co_return;
  }
  std::string class_name() const override { return "KeptOutput"; }

  std::size_t audio_bytes = 0;
  std::size_t text_bytes = 0;
  Clock::time_point answered_at;
  morv_core::AsyncEvent answered;
};

// Types one line, then ends the conversation once the answer is complete.
class OneLineInput : public realtime::input_streamer::BaseInputStreamer {
 public:
  explicit OneLineInput(std::shared_ptr<KeptOutput> output) : output_(std::move(output)) {}

  asio::awaitable<void> stream_input() override {
    _validate_initialization();
    auto queue = input_queue;
    queue->put_nowait(RealtimeEvent::input_text("Say something long."));
    co_await output_->answered.wait();
    queue->put_nowait(RealtimeEvent::activity(RealtimeActivityType::kTermination));
    morv_core::AsyncEvent never;
    co_await never.wait();
  }
  std::string class_name() const override { return "OneLineInput"; }

 private:
  std::shared_ptr<KeptOutput> output_;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  morv_test::FakeWebSocketServer server;
  server.greet({morv_test::WsAction::text(recorded("session.created").dump())});
  const std::vector<morv_test::WsAction> answer = spoken_answer();
  const std::string updated = recorded("session.updated").dump();
  server.on_message([&](const morv_test::WsMessage& message) {
    const Json event = Json::parse(message.data);
    if (event["type"] == "session.update") {
      return std::vector<morv_test::WsAction>{morv_test::WsAction::text(updated)};
    }
    return event["type"] == "response.create" ? answer : std::vector<morv_test::WsAction>{};
  });
  std::string base_url = server.url("/v1");
  base_url.replace(0, base_url.find(':'), "http");
  platform::openai::RealtimeOptions where;
  where.base_url = base_url;
  realtime::OpenAIRealtimeSession session("gpt-realtime", "sk-bench", std::nullopt, std::nullopt,
                                          {}, where);
  bool identical = true;

  morv_bench::Rounds cases;
  cases.add("bare_realtime_read", "", kEvents, [&]() -> asio::awaitable<Clock::time_point> {
    std::size_t messages = 0;
    const Clock::time_point ended = co_await bare_read(server.port(), messages);
    // session.created, then the answer.
    identical = identical && messages == static_cast<std::size_t>(kEvents + 1);
    co_return ended;
  });
  cases.add("realtime_session", "bare_realtime_read", kEvents,
            [&]() -> asio::awaitable<Clock::time_point> {
              auto output = std::make_shared<KeptOutput>();
              auto input = std::make_shared<OneLineInput>(output);
              // Named, not temporaries of the co_await (g++ 12 mishandles those).
              realtime::InputStreamers inputs{input};
              realtime::OutputStreamers outputs{output};
              auto conversation = session.start(std::move(inputs), std::move(outputs));
              co_await std::move(conversation);
              identical =
                  identical && output->audio_bytes == 960u * kDeltaPairs && output->text_bytes > 0;
              co_return output->answered_at;
            });
  cases.keep(argc > 2 ? argv[2] : "");

  morv_test::run(cases.measure(rounds));

  const bool honest = cases.report();
  std::printf("rounds %d, server events per answer %d, peak_rss_mb %.1f, output %s\n", rounds,
              kEvents, morv_bench::peak_rss_mib(), identical ? "as expected" : "DIFFERENT");
  return identical && honest ? 0 : 1;
}
