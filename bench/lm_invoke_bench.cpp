// What the OpenAI invoker path adds over the HTTP request it makes.
//
// Against one loopback fake, through `OpenAILMInvoker` with a persistent
// client: (a) sequential non-streamed invokes, next to bare `HttpClient`
// requests to the same route;
// (b) one streamed response of 10,000 text deltas, next to reading the same
// events as bare SSE; (c) 500 concurrent invokes. Counters: "x_bare" is the
// ratio to the baseline of the same run; "peak_rss_mb" the process's peak
// resident memory so far.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "morv_core/concurrency.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"
#include "morv_inference/schema/config.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/sse.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_inference::lm_invoker::OpenAILMInvoker;
using morv_test::FakeHttpServer;
using morv_test::Reply;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

const std::string& text_body() {
  static const std::string body = morv_test::read_fixture("openai/responses/text.json");
  return body;
}

std::string delta_stream(int deltas) {
  std::string body;
  auto add = [&body](const Json& event) {
    body += "event: " + event["type"].get<std::string>() + "\ndata: " + event.dump() + "\n\n";
  };
  add({{"type", "response.content_part.added"}, {"item_id", "msg_01"}, {"output_index", 0}});
  for (int i = 0; i < deltas; ++i) {
    add({{"type", "response.output_text.delta"},
         {"item_id", "msg_01"},
         {"output_index", 0},
         {"content_index", 0},
         {"delta", "tok "},
         {"logprobs", Json::array()},
         {"sequence_number", i + 2}});
  }
  add({{"type", "response.output_text.done"}, {"item_id", "msg_01"}});
  add({{"type", "response.completed"}, {"response", Json::parse(text_body())}});
  return body;
}

// An invoker that keeps one client for the whole run, as a server would.
std::shared_ptr<OpenAILMInvoker> persistent_invoker(const FakeHttpServer& server) {
  morv_inference::lm_invoker::OpenAIInvokerArgs args;
  args.api_key = "sk-bench";
  args.base_url = server.url("/v1");
  morv_inference::lm_invoker::LMInvokerOptions options;
  options.client_config = morv_inference::schema::ClientConfig::create(
      morv_inference::schema::ClientLifecycle::kPersistent);
  return OpenAILMInvoker::create("gpt-5-nano", std::move(args), std::move(options));
}

struct Fixture {
  FakeHttpServer server;
  Fixture() { server.route("POST", "/v1/responses", Reply::text(text_body(), "application/json")); }
};

morv_inference::schema::LMInput prompt() {
  return morv_inference::schema::LMInput(std::string("Hi"));
}

Json input() {
  return Json::array({{{"role", "user"}, {"content", {{{"type", "input_text"}, {"text", "Hi"}}}}}});
}

double g_bare_ns = 0;

void BM_BareHttpRequest(benchmark::State& state) {
  Fixture fixture;
  platform::http::HttpClient http;
  std::string url = fixture.server.url("/v1/responses");
  Json body = {{"model", "gpt-5-nano"}, {"input", input()}, {"stream", false}};
  auto started = std::chrono::steady_clock::now();
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    for (auto _ : state) {
      auto request = platform::http::HttpRequest::post_json(url, body);
      auto response = co_await http.send(std::move(request));
      benchmark::DoNotOptimize(response.json());
    }
  }());
  g_bare_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count() /
      static_cast<double>(state.iterations());
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

void BM_InvokeSequential(benchmark::State& state) {
  Fixture fixture;
  auto invoker = persistent_invoker(fixture.server);
  auto started = std::chrono::steady_clock::now();
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    for (auto _ : state) {
      auto output = co_await invoker->invoke(prompt());
      benchmark::DoNotOptimize(output);
    }
    co_await invoker->release_resources();
  }());
  double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count() /
      static_cast<double>(state.iterations());
  if (g_bare_ns > 0) {
    state.counters["x_bare"] = ns / g_bare_ns;
    state.counters["overhead_us"] = (ns - g_bare_ns) / 1000.0;
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

constexpr int kDeltas = 10000;
double g_bare_stream_ns = 0;

void BM_BareSseDeltas(benchmark::State& state) {
  FakeHttpServer server;
  server.route("POST", "/v1/responses", Reply::text(delta_stream(kDeltas), "text/event-stream"));
  platform::http::HttpClient http;
  std::string url = server.url("/v1/responses");
  auto started = std::chrono::steady_clock::now();
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    for (auto _ : state) {
      auto request = platform::http::HttpRequest::post_json(url, Json::object());
      auto response = co_await http.open_stream(std::move(request));
      platform::http::SseStream events(std::move(response.body));
      std::size_t count = 0;
      while (auto event = co_await events.next())
        ++count;
      benchmark::DoNotOptimize(count);
    }
  }());
  g_bare_stream_ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count() /
      static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kDeltas);
}

// Counts what reaches the caller, as an application's handler would.
class CountingHandler final : public morv_core::EventHandler {
 public:
  boost::asio::awaitable<void> handle(const morv_core::Event&) override {
    ++count;
    co_return;
  }
  std::size_t count = 0;
};

void BM_StreamedDeltas(benchmark::State& state) {
  FakeHttpServer server;
  server.route("POST", "/v1/responses", Reply::text(delta_stream(kDeltas), "text/event-stream"));
  auto invoker = persistent_invoker(server);
  auto counter = std::make_shared<CountingHandler>();
  // An emitter turns streaming on.
  const morv_core::EventEmitter emitter({counter});
  auto started = std::chrono::steady_clock::now();
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    for (auto _ : state) {
      auto output = co_await invoker->invoke(prompt(), std::nullopt, emitter);
      benchmark::DoNotOptimize(output);
    }
    co_await invoker->release_resources();
  }());
  double ns =
      std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count() /
      static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * kDeltas);
  state.counters["us_per_delta"] = ns / kDeltas / 1000.0;
  if (g_bare_stream_ns > 0)
    state.counters["x_bare"] = ns / g_bare_stream_ns;
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

constexpr int kConcurrent = 500;

void BM_InvokeConcurrent(benchmark::State& state) {
  Fixture fixture;
  auto invoker = persistent_invoker(fixture.server);
  morv_test::run([&]() -> boost::asio::awaitable<void> {
    for (auto _ : state) {
      std::vector<boost::asio::awaitable<morv_inference::schema::LMOutput>> calls;
      calls.reserve(kConcurrent);
      for (int i = 0; i < kConcurrent; ++i) {
        calls.push_back(invoker->invoke(prompt()));
      }
      auto outputs = co_await morv_core::parallel_gather(std::move(calls));
      benchmark::DoNotOptimize(outputs);
    }
    co_await invoker->release_resources();
  }());
  state.SetItemsProcessed(state.iterations() * kConcurrent);
  state.counters["peak_rss_mb"] = peak_rss_mb();
}

BENCHMARK(BM_BareHttpRequest)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InvokeSequential)->Iterations(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSseDeltas)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamedDeltas)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InvokeConcurrent)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
