// What a realtime session costs per event over a lean read of its websocket.
//
// A loopback OpenAI Realtime service answers each "response.create" with a
// recorded answer whose audio and transcript deltas (20 ms of speech, then
// one transcript word) are repeated 2,000 times before "response.done", as
// the service streams a spoken answer. Each round times, one after the other
// on the same event loop:
//   bare_realtime_read  a Beast websocket read of the same messages, one
//                       message per read as any reader takes them, each
//                       parsed as a lean client must (simdjson on demand:
//                       its type, the audio decoded by Beast's base64 table,
//                       the transcript text), from the request to
//                       "response.done"
//   realtime_session    `OpenAIRealtimeSession::start` with an input that
//                       types one line and an output that keeps what
//                       reaches it, from the call to the `TEXT_COMPLETE`
//                       activity reaching the output (the end of the answer
//                       as a user hears it)
// per server event, and reports the session against the bare read in the
// same rounds (bench/support/rounds.hpp), failing when the two read
// differently.
//
// The service runs in a process of its own, pinned to a processor of its
// own, and the measuring process to another, and writes the answer framed in
// advance, as fast as the socket takes it: with the service a thread of the
// measuring process writing message by message, the bare read waited on the
// service, and the figure moved threefold between runs with where the
// scheduler put the two.
//
// Run: build/bench/realtime_session_bench [rounds [case,case...]]
#include <sched.h>
#include <simdjson.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detail/base64.hpp>
#include <boost/beast/websocket.hpp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/rounds.hpp"
#include "morv_core/async_sync.hpp"
#include "morv_core/base64.hpp"
#include "morv_core/json.hpp"
#include "morv_inference/realtime_session/input_streamer/input_streamer.hpp"
#include "morv_inference/realtime_session/openai_realtime_session.hpp"
#include "morv_inference/realtime_session/output_streamer/output_streamer.hpp"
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

// A server frame (unmasked, final) carrying `text`.
std::string text_frame(const std::string& text) {
  std::string frame(1, '\x81');
  const std::uint64_t size = text.size();
  if (size < 126) {
    frame.push_back(static_cast<char>(size));
  } else if (size <= 0xffff) {
    frame.push_back(126);
    frame.push_back(static_cast<char>(size >> 8));
    frame.push_back(static_cast<char>(size));
  } else {
    frame.push_back(127);
    for (int shift = 56; shift >= 0; shift -= 8) {
      frame.push_back(static_cast<char>(size >> shift));
    }
  }
  return frame + text;
}

// The answer as the service streams it, framed once: the recording's deltas,
// the audio one carrying 20 ms of a 24 kHz tone (the recording's own is a
// placeholder).
std::string spoken_answer() {
  std::string pcm;
  for (int i = 0; i < 480; ++i) {
    const auto sample = static_cast<std::int16_t>((i % 48) * 300 - 7000);
    pcm.push_back(static_cast<char>(sample & 0xff));
    pcm.push_back(static_cast<char>((sample >> 8) & 0xff));
  }
  Json audio = recorded("response.output_audio.delta");
  audio["delta"] = morv_core::base64_encode(pcm);
  const std::string pair = text_frame(audio.dump()) +
                           text_frame(recorded("response.output_audio_transcript.delta").dump());
  std::string answer;
  for (int i = 0; i < kDeltaPairs; ++i) {
    answer += pair;
  }
  return answer + text_frame(recorded("response.done").dump());
}

// What the floor took from the answer.
struct FloorTally {
  std::size_t messages = 0;
  std::size_t audio_bytes = 0;
  std::size_t text_bytes = 0;
};

// One server event as a lean client reads it; true for "response.done".
bool floor_event(simdjson::ondemand::parser& parser, beast::flat_buffer& buffer, std::string& pcm,
                 FloorTally& tally) {
  namespace base64 = beast::detail::base64;
  // simdjson may read past the text: the buffer keeps the room for it.
  if (buffer.capacity() - buffer.size() < simdjson::SIMDJSON_PADDING) {
    buffer.reserve(buffer.size() + simdjson::SIMDJSON_PADDING);
  }
  const auto* text = static_cast<const char*>(buffer.data().data());
  auto event = parser.iterate(simdjson::padded_string_view(
      text, buffer.size(), buffer.size() + simdjson::SIMDJSON_PADDING));
  const std::string_view type = event["type"].get_string();
  if (type == "response.output_audio.delta") {
    const std::string_view delta = event["delta"].get_string();
    pcm.resize(base64::decoded_size(delta.size()));
    tally.audio_bytes += base64::decode(pcm.data(), delta.data(), delta.size()).first;
  } else if (type == "response.output_audio_transcript.delta") {
    tally.text_bytes += std::string_view(event["delta"].get_string()).size();
  }
  return type == "response.done";
}

// The floor: the same messages read with Beast's websocket stream over a
// fresh loopback connection and parsed one by one.
asio::awaitable<Clock::time_point> bare_read(std::uint16_t port, FloorTally& tally) {
  auto executor = co_await asio::this_coro::executor;
  beast::websocket::stream<beast::tcp_stream> socket(executor);
  co_await beast::get_lowest_layer(socket).async_connect(
      asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), asio::use_awaitable);
  co_await socket.async_handshake("127.0.0.1:" + std::to_string(port),
                                  "/v1/realtime?model=gpt-realtime", asio::use_awaitable);
  const std::string request = R"({"type":"response.create"})";
  co_await socket.async_write(asio::buffer(request), asio::use_awaitable);
  simdjson::ondemand::parser parser;
  std::string pcm;
  Clock::time_point ended;
  for (beast::flat_buffer buffer;; buffer.clear()) {
    co_await socket.async_read(buffer, asio::use_awaitable);
    ++tally.messages;
    if (floor_event(parser, buffer, pcm, tally)) {
      ended = Clock::now();
      break;
    }
  }
  co_await socket.async_close(beast::websocket::close_code::normal, asio::use_awaitable);
  co_return ended;
}

// The processors this process may run on.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &set)) {
        cpus.push_back(cpu);
      }
    }
  }
  return cpus;
}

// Keeps this process, and every thread it starts from here on, on `cpu`.
void pin_to(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) {
    std::perror("sched_setaffinity");
  }
}

// One client of the service, to its close: the answer goes out framed in
// advance, in writes as large as the socket takes, so that the service
// outpaces any reader and neither side's time is the service's.
void serve_client(asio::ip::tcp::socket socket, const std::string& answer) {
  beast::websocket::stream<asio::ip::tcp::socket> ws(std::move(socket));
  static const std::string created = recorded("session.created").dump();
  static const std::string updated = recorded("session.updated").dump();
  beast::error_code error;
  ws.accept(error);
  ws.write(asio::buffer(created), error);
  for (beast::flat_buffer buffer; !error; buffer.clear()) {
    ws.read(buffer, error);
    if (error) {
      break;
    }
    const Json event = Json::parse(beast::buffers_to_string(buffer.data()));
    if (event["type"] == "session.update") {
      ws.write(asio::buffer(updated), error);
    } else if (event["type"] == "response.create") {
      asio::write(ws.next_layer(), asio::buffer(answer), error);
    }
  }
}

// Serves the realtime answer, one connection after another, until the
// measuring process goes away.
[[noreturn]] void serve(int port_out, int parent_gone) {
  const std::string answer = spoken_answer();
  asio::io_context context;
  asio::ip::tcp::acceptor acceptor(context, {asio::ip::make_address("127.0.0.1"), 0});
  const std::uint16_t port = acceptor.local_endpoint().port();
  if (write(port_out, &port, sizeof port) != sizeof port) {
    std::_Exit(1);
  }
  std::thread accepting([&] {
    for (;;) {
      beast::error_code error;
      asio::ip::tcp::socket socket(context);
      acceptor.accept(socket, error);
      if (error) {
        return;
      }
      socket.set_option(asio::ip::tcp::no_delay(true), error);
      serve_client(std::move(socket), answer);
    }
  });
  accepting.detach();
  char byte;
  while (read(parent_gone, &byte, 1) > 0) {
  }
  std::_Exit(0);
}

// The service, in a child process; its port.
struct Service {
  pid_t pid = -1;
  int keep_alive = -1;  // closing it ends the service
  std::uint16_t port = 0;
};

Service start_service() {
  const std::vector<int> cpus = allowed_cpus();
  int port_pipe[2];
  int alive_pipe[2];
  if (pipe(port_pipe) != 0 || pipe(alive_pipe) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  Service service;
  service.pid = fork();
  if (service.pid == 0) {
    close(port_pipe[0]);
    close(alive_pipe[1]);
    if (cpus.size() >= 2) {
      pin_to(cpus.back());
    }
    serve(port_pipe[1], alive_pipe[0]);
  }
  close(port_pipe[1]);
  close(alive_pipe[0]);
  if (cpus.size() >= 2) {
    pin_to(cpus[cpus.size() - 2]);
  }
  if (read(port_pipe[0], &service.port, sizeof service.port) != sizeof service.port) {
    std::fprintf(stderr, "the service did not start\n");
    std::exit(1);
  }
  close(port_pipe[0]);
  service.keep_alive = alive_pipe[1];
  return service;
}

void stop_service(const Service& service) {
  close(service.keep_alive);
  int status = 0;
  waitpid(service.pid, &status, 0);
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
  // Before any thread starts: the child carries none of them.
  const Service service = start_service();
  std::string base_url = "http://127.0.0.1:" + std::to_string(service.port) + "/v1";
  platform::openai::RealtimeOptions where;
  where.base_url = base_url;
  realtime::OpenAIRealtimeSession session("gpt-realtime", "sk-bench", std::nullopt, std::nullopt,
                                          {}, where);
  bool identical = true;

  morv_bench::Rounds cases;
  cases.add("bare_realtime_read", "", kEvents, [&]() -> asio::awaitable<Clock::time_point> {
    FloorTally tally;
    const Clock::time_point ended = co_await bare_read(service.port, tally);
    // session.created, then the answer.
    identical = identical && tally.messages == static_cast<std::size_t>(kEvents + 1) &&
                tally.audio_bytes == 960u * kDeltaPairs && tally.text_bytes > 0;
    co_return ended;
  });
  cases.add("realtime_session", "bare_realtime_read", kEvents,
            [&]() -> asio::awaitable<Clock::time_point> {
              auto output = std::make_shared<KeptOutput>();
              auto input = std::make_shared<OneLineInput>(output);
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
  stop_service(service);
  return identical && honest ? 0 : 1;
}
