// What the public streamed `invoke` costs over a bare read of a Gen AI stream.
//
// A loopback server answers "streamGenerateContent" with the recorded Google
// Search stream whose first chunk (a text part with its usage) is repeated
// 10,000 times before the finishing chunk, as the service sends text. Each
// round times, one after the other on the same event loop:
//   bare_google_stream   a Beast read of that stream, per event
//   google_stream        `build_lm_invoker("google/...")->invoke` with an
//                        emitter, persistent client, per chunk received
// and prints the median of the rounds and the ratio of the invoke case to its
// bare floor, measured in the same run.
//
// Run: build/bench/google_genai_bench [rounds]
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/bare_client.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using morv_core::Json;
using Clock = std::chrono::steady_clock;

constexpr int kChunks = 10000;
constexpr const char* kPath = "/v1beta/models/gemini-2.5-flash:streamGenerateContent";

// The recording's events, its first one repeated.
std::string chunk_stream(int chunks) {
  const std::string recorded =
      morv_test::read_fixture("google/streams/issue-19822-google-search-live.sse");
  const std::size_t split = recorded.find("\n\n") + 2;
  const std::string first = recorded.substr(0, split);
  std::string body;
  body.reserve(first.size() * chunks + recorded.size());
  for (int i = 0; i < chunks; ++i)
    body += first;
  return body + recorded.substr(split);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  morv_test::FakeHttpServer server;
  server.route("POST", kPath, morv_test::Reply::text(chunk_stream(kChunks), "text/event-stream"));
  const std::string request_body =
      Json{{"contents", {{{"role", "user"}, {"parts", {{{"text", "Hi"}}}}}}}}.dump();
  morv_bench::BareClient bare(server.port(), std::string(kPath) + "?alt=sse", request_body,
                              {{"x-goog-api-key", "AIza-bench"}});
  morv_core::Kwargs config{{"client_config", Json{{"lifecycle", "persistent"}}},
                           {"model_kwargs", Json{{"base_url", server.base_url()}}}};
  auto invoker = morv_inference::lm_invoker::build_lm_invoker("google/gemini-2.5-flash",
                                                              Json("AIza-bench"), config);
  auto handler = std::make_shared<morv_bench::TextHandler>();
  const morv_core::EventEmitter emitter({handler});
  const std::string sentence = "The current date is Wednesday, August 26, 2026.";
  bool identical = true;
  std::vector<double> bare_ns;
  std::vector<double> invoke_ns;

  auto bare_round = [&]() -> asio::awaitable<void> {
    morv_bench::SseEventCounter counter;
    co_await bare.stream(counter);
    const std::size_t events = counter.count;
    identical = identical && events == static_cast<std::size_t>(kChunks + 1);
  };
  auto invoke_round = [&]() -> asio::awaitable<void> {
    auto output = co_await invoker->invoke(std::string("Hi"), std::nullopt, emitter);
    identical = identical && output.text().size() == sentence.size() * kChunks &&
                output.token_usage && output.token_usage->input_tokens == 325;
  };
  morv_test::run([&]() -> asio::awaitable<void> {
    co_await bare_round();
    co_await invoke_round();
    for (int round = 0; round < rounds; ++round) {
      auto started = Clock::now();
      co_await bare_round();
      bare_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - started).count() /
                        kChunks);
      started = Clock::now();
      co_await invoke_round();
      invoke_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - started).count() /
                          kChunks);
    }
    co_await invoker->release_resources();
    bare.close();
  }());

  const double floor = morv_bench::median(bare_ns);
  const double cost = morv_bench::median(invoke_ns);
  std::printf("%-22s %12s %10s\n", "case", "median_us", "x_floor");
  std::printf("%-22s %12.3f %10.2f\n", "bare_google_stream", floor / 1000.0, 1.0);
  std::printf("%-22s %12.3f %10.2f\n", "google_stream", cost / 1000.0, cost / floor);
  std::printf("rounds %d, chunks per stream %d, events received %zu, output %s\n", rounds, kChunks,
              handler->count, identical ? "as expected" : "DIFFERENT");
  return identical ? 0 : 1;
}
