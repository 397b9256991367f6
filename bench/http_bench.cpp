// Cost of the HTTP layer per call, each measured against bare Beast doing the
// same exchange with the same server in the same run ("ratio_to_bare_beast"):
// sequential keep-alive calls, one SSE stream of many small events read raw
// and with each event's JSON parsed, and concurrent calls. Also the SSE
// parser's throughput on its own. The floor reads into a reserved 16 KiB
// buffer as the client does; "client_reads" and "bare_beast_reads" count
// the socket reads of each per iteration, and a floor that reads the same
// exchange in more than a tenth more or fewer reads fails the benchmark.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <fstream>
#include <string>

#include "bench/support/socket_reads.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/sse.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using platform::http::ClientOptions;
using platform::http::HttpClient;
using platform::http::HttpRequest;
using Clock = std::chrono::steady_clock;

constexpr int kRequests = 1000;
// What one read of the client asks the socket for.
constexpr std::size_t kReadSize = 16 * 1024;
const morv_core::Json kSmallBody = {{"model", "m"}, {"input", "ping"}};

// Peak resident memory of the process so far, in MiB.
double peak_rss_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      return std::stod(line.substr(6)) / 1024.0;
    }
  }
  return 0;
}

void BM_SseParse(benchmark::State& state) {
  const auto recorded = morv_test::read_fixture("http/chat_completions_stream.sse");
  std::string stream;
  while (stream.size() < 16 * 1024 * 1024) {
    stream += recorded;
  }
  constexpr std::size_t kChunk = 16 * 1024;  // what a socket read hands over
  std::size_t events = 0;
  for (auto _ : state) {
    platform::http::SseParser parser;
    std::vector<platform::http::SseEvent> out;
    out.reserve(64);
    for (std::size_t at = 0; at < stream.size(); at += kChunk) {
      parser.feed(std::string_view(stream).substr(at, kChunk), out);
      events += out.size();
      out.clear();
    }
    parser.finish(out);
    events += out.size();
    benchmark::DoNotOptimize(events);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.counters["events"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SseParse)->Unit(benchmark::kMillisecond);

morv_test::FakeHttpServer& echo_server() {
  static morv_test::FakeHttpServer server;
  static const bool routed = [] {
    server.route("POST", "/v1/echo", morv_test::Reply::json({{"id", "r1"}, {"ok", true}}));
    return true;
  }();
  (void)routed;
  return server;
}

// Runs `client` and `floor` once per iteration, times each, and reports both
// per `per` units and the ratio: the cost of the layer over bare Beast doing
// the same exchange against the same server in the same run.
template <typename Client, typename Floor>
void compare_to_floor(benchmark::State& state, const char* name, int per, Client client,
                      Floor floor) {
  double client_seconds = 0;
  double floor_seconds = 0;
  std::size_t client_reads = 0;
  std::size_t floor_reads = 0;
  for (auto _ : state) {
    const std::size_t reads_at_start = morv_bench::socket_reads();
    const auto start = Clock::now();
    client();
    const auto middle = Clock::now();
    const std::size_t reads_at_middle = morv_bench::socket_reads();
    floor();
    const auto end = Clock::now();
    client_reads += reads_at_middle - reads_at_start;
    floor_reads += morv_bench::socket_reads() - reads_at_middle;
    const double client_time = std::chrono::duration<double>(middle - start).count();
    client_seconds += client_time;
    floor_seconds += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(client_time);
  }
  const double units = static_cast<double>(state.iterations()) * per;
  state.counters["client_us"] = client_seconds / units * 1e6;
  state.counters["bare_beast_us"] = floor_seconds / units * 1e6;
  state.counters["ratio_to_bare_beast"] = client_seconds / floor_seconds;
  const double iterations = static_cast<double>(state.iterations());
  state.counters["client_reads"] = static_cast<double>(client_reads) / iterations;
  state.counters["bare_beast_reads"] = static_cast<double>(floor_reads) / iterations;
  if (!morv_bench::reads_match(name, floor_reads, client_reads)) {
    state.SkipWithError("the floor read differently from the client");
  }
}

asio::awaitable<beast::tcp_stream> bare_connect(std::uint16_t port) {
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  co_await stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                asio::use_awaitable);
  stream.socket().set_option(asio::ip::tcp::no_delay(true));
  co_return stream;
}

// The same exchange written directly against Beast: one connection, a request
// and a response per round trip, no pooling, no error mapping.
asio::awaitable<void> bare_beast_loop(std::uint16_t port, int count) {
  auto stream = co_await bare_connect(port);
  beast::flat_buffer buffer;
  buffer.reserve(kReadSize);
  const std::string body = kSmallBody.dump();
  for (int i = 0; i < count; ++i) {
    bhttp::request<bhttp::string_body> request{bhttp::verb::post, "/v1/echo", 11};
    request.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
    request.set(bhttp::field::content_type, "application/json");
    request.body() = body;
    request.prepare_payload();
    co_await bhttp::async_write(stream, request, asio::use_awaitable);
    bhttp::response<bhttp::string_body> response;
    co_await bhttp::async_read(stream, buffer, response, asio::use_awaitable);
    benchmark::DoNotOptimize(response.body().data());
  }
}

asio::awaitable<void> client_loop(HttpClient& client, const std::string& url, int count) {
  for (int i = 0; i < count; ++i) {
    auto response = co_await client.send(HttpRequest::post_json(url, kSmallBody));
    benchmark::DoNotOptimize(response.body.data());
  }
}

ClientOptions bench_options() {
  ClientOptions options;
  options.trust_env = false;
  options.max_idle_per_host = kRequests;
  return options;
}

void BM_SequentialCalls(benchmark::State& state) {
  auto& server = echo_server();
  const auto url = server.url("/v1/echo");
  HttpClient client(bench_options());
  compare_to_floor(
      state, "sequential calls", kRequests,
      [&] { morv_test::run(client_loop(client, url, kRequests)); },
      [&] { morv_test::run(bare_beast_loop(server.port(), kRequests)); });
}
BENCHMARK(BM_SequentialCalls)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int kEvents = 4000;

// One stream of many small events, as a chat completion streams its deltas,
// sent in one write. A server that flushed a few KiB at a time would make
// each reader's read count follow the race between its writes and the
// reader's pace, which load on the machine changes from one run of the
// reader to the next; a body that is all there makes every read of both
// readers as large as their buffers, so the floor and the client read alike.
morv_test::FakeHttpServer& stream_server() {
  static morv_test::FakeHttpServer server;
  static const bool routed = [] {
    std::string body;
    for (int i = 0; i < kEvents; ++i) {
      body +=
          "data: " +
          morv_core::Json{{"id", "c1"}, {"choices", {{{"delta", {{"content", "tok"}}}}}}}.dump() +
          "\n\n";
    }
    server.route("GET", "/v1/stream", morv_test::Reply::sse({std::move(body)}));
    return true;
  }();
  (void)routed;
  return server;
}

// Bare Beast reading the same stream and cutting it at blank lines, with each
// event's data handed to `on_data`.
template <typename OnData>
asio::awaitable<int> bare_beast_stream(std::uint16_t port, OnData on_data) {
  auto stream = co_await bare_connect(port);
  bhttp::request<bhttp::empty_body> request{bhttp::verb::get, "/v1/stream", 11};
  request.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
  co_await bhttp::async_write(stream, request, asio::use_awaitable);
  beast::flat_buffer buffer;
  buffer.reserve(kReadSize);
  bhttp::response_parser<bhttp::buffer_body> parser;
  co_await bhttp::async_read_header(stream, buffer, parser, asio::use_awaitable);
  char chunk[kReadSize];
  std::string pending;
  int events = 0;
  while (!parser.is_done()) {
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof(chunk);
    boost::system::error_code error;
    co_await bhttp::async_read_some(stream, buffer, parser,
                                    asio::redirect_error(asio::use_awaitable, error));
    pending.append(chunk, sizeof(chunk) - parser.get().body().size);
    std::size_t from = 0;
    for (auto end = pending.find("\n\n"); end != std::string::npos;
         end = pending.find("\n\n", from)) {
      on_data(std::string_view(pending).substr(from + 6, end - from - 6));  // after "data: "
      ++events;
      from = end + 2;
    }
    pending.erase(0, from);
  }
  co_return events;
}

template <typename OnData>
asio::awaitable<int> client_stream(HttpClient& client, const std::string& url, OnData on_data) {
  auto response = co_await client.open_stream(HttpRequest::get(url));
  platform::http::SseStream events(std::move(response.body));
  int count = 0;
  while (auto event = co_await events.next()) {
    on_data(std::string_view(event->data));
    ++count;
  }
  co_return count;
}

void stream_benchmark(benchmark::State& state, bool parse_json) {
  auto& server = stream_server();
  const auto url = server.url("/v1/stream");
  HttpClient client(bench_options());
  std::size_t seen = 0;
  auto on_data = [&](std::string_view data) {
    if (parse_json) {
      seen += morv_core::Json::parse(data).size();
    } else {
      seen += data.size();
    }
  };
  compare_to_floor(
      state, "one stream", kEvents,
      [&] {
        if (morv_test::run(client_stream(client, url, on_data)) != kEvents) {
          state.SkipWithError("the client lost events");
        }
      },
      [&] {
        if (morv_test::run(bare_beast_stream(server.port(), on_data)) != kEvents) {
          state.SkipWithError("the floor lost events");
        }
      });
  benchmark::DoNotOptimize(seen);
}

void BM_SseStreamRaw(benchmark::State& state) {
  stream_benchmark(state, false);
}
BENCHMARK(BM_SseStreamRaw)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SseStreamParsed(benchmark::State& state) {
  stream_benchmark(state, true);
}
BENCHMARK(BM_SseStreamParsed)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int kConcurrent = 200;

void BM_ConcurrentCalls(benchmark::State& state) {
  auto& server = echo_server();
  const auto url = server.url("/v1/echo");
  int failures = 0;
  auto spawn_all = [&](auto make) {
    asio::io_context context;
    for (int i = 0; i < kConcurrent; ++i) {
      asio::co_spawn(context, make(), [&](std::exception_ptr error) { failures += error ? 1 : 0; });
    }
    context.run();
  };
  HttpClient client(bench_options());
  compare_to_floor(
      state, "concurrent calls", kConcurrent,
      [&] { spawn_all([&] { return client_loop(client, url, 1); }); },
      [&] { spawn_all([&] { return bare_beast_loop(server.port(), 1); }); });
  state.counters["failures"] = failures;
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_ConcurrentCalls)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
