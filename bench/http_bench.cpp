// Throughput of the HTTP layer: SSE parsing, keep-alive round trips against a
// bare Beast loop measured in the same run, and many concurrent requests.
#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <fstream>
#include <string>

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

// The same exchange written directly against Beast: one connection, a request
// and a response per round trip, no pooling, no error mapping.
asio::awaitable<void> bare_beast_loop(std::uint16_t port, int count) {
  auto executor = co_await asio::this_coro::executor;
  beast::tcp_stream stream(executor);
  co_await stream.async_connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port),
                                asio::use_awaitable);
  stream.socket().set_option(asio::ip::tcp::no_delay(true));
  beast::flat_buffer buffer;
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

void BM_KeepAliveSequentialVsBareBeast(benchmark::State& state) {
  auto& server = echo_server();
  const auto url = server.url("/v1/echo");
  ClientOptions options;
  options.trust_env = false;
  double client_seconds = 0;
  double bare_seconds = 0;
  for (auto _ : state) {
    HttpClient client(options);
    auto start = Clock::now();
    morv_test::run(client_loop(client, url, kRequests));
    const auto middle = Clock::now();
    morv_test::run(bare_beast_loop(server.port(), kRequests));
    const auto end = Clock::now();
    const double client_time = std::chrono::duration<double>(middle - start).count();
    client_seconds += client_time;
    bare_seconds += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(client_time);
  }
  const double runs = static_cast<double>(state.iterations()) * kRequests;
  state.counters["client_us_per_request"] = client_seconds / runs * 1e6;
  state.counters["bare_beast_us_per_request"] = bare_seconds / runs * 1e6;
  state.counters["ratio_to_bare_beast"] = client_seconds / bare_seconds;
}
BENCHMARK(BM_KeepAliveSequentialVsBareBeast)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ConcurrentRequests(benchmark::State& state) {
  auto& server = echo_server();
  const auto url = server.url("/v1/echo");
  ClientOptions options;
  options.trust_env = false;
  options.max_idle_per_host = kRequests;
  int failures = 0;
  for (auto _ : state) {
    HttpClient client(options);
    asio::io_context context;
    for (int i = 0; i < kRequests; ++i) {
      asio::co_spawn(context, client_loop(client, url, 1),
                     [&](std::exception_ptr error) { failures += error ? 1 : 0; });
    }
    context.run();
  }
  state.counters["us_per_request"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kRequests),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["failures"] = failures;
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_ConcurrentRequests)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
