// What a streamed Bedrock `invoke` costs over a bare read of the same
// ConverseStream body.
//
// A canned loopback server answers ConverseStream with an
// `application/vnd.amazon.eventstream` body framed as the service frames it:
// a message start, 10,000 text deltas, the block stop, the message stop and
// the usage. Each round times, one after the other on the same event loop:
//   bare_stream     a Beast read of the body on a kept-alive socket, counting
//                   the frames by their length prefix
//   invoke_stream   `BedrockLMInvoker::invoke` with an emitter (persistent
//                   client): signing, frame decoding with both checksums,
//                   the delta reader and one response event per delta
// and prints the median per delta and the ratio of the invoke to its floor.
// Ratios, not absolute times, are what compare across runs.
//
// Run: build/bench/bedrock_bench [rounds]
#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "bench/support/bare_client.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/lm_invoker/bedrock_lm_invoker.hpp"
#include "morv_inference/schema/config.hpp"
#include "tests/support/bedrock_server.hpp"
#include "tests/support/run.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;
using morv_core::Json;
using Clock = std::chrono::steady_clock;

constexpr int kDeltas = 10000;
constexpr const char* kModel = "anthropic.claude-3-5-haiku-20241022-v1:0";
constexpr const char* kPath = "/model/anthropic.claude-3-5-haiku-20241022-v1%3A0/converse-stream";

std::string stream_body() {
  std::string body = morv_test::event_frame("messageStart", {{"role", "assistant"}, {"p", "abcd"}});
  const std::string delta = morv_test::event_frame(
      "contentBlockDelta", {{"contentBlockIndex", 0}, {"delta", {{"text", "Hello"}}}, {"p", "ab"}});
  for (int i = 0; i < kDeltas; ++i)
    body += delta;
  body += morv_test::event_frame("contentBlockStop", {{"contentBlockIndex", 0}});
  body += morv_test::event_frame("messageStop", {{"stopReason", "end_turn"}});
  body += morv_test::event_frame("metadata",
                                 {{"usage", {{"inputTokens", 12}, {"outputTokens", kDeltas}}},
                                  {"metrics", {{"latencyMs", 900}}}});
  return body;
}

// Counts event-stream frames by their 4-byte length prefixes, skipping each
// frame's remaining bytes, as any reader of the body must.
struct FrameCounter {
  void operator()(std::string_view piece) {
    for (std::size_t i = 0; i < piece.size();) {
      if (remaining > 0) {
        const std::size_t take = std::min(remaining, piece.size() - i);
        remaining -= take;
        i += take;
        continue;
      }
      length = (length << 8) | static_cast<unsigned char>(piece[i++]);
      if (++prefix_bytes == 4) {
        remaining = length - 4;
        prefix_bytes = 0;
        length = 0;
        ++count;
      }
    }
  }
  std::size_t count = 0;
  std::size_t prefix_bytes = 0;
  std::uint32_t length = 0;
  std::size_t remaining = 0;  // bytes of the current frame after its prefix
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
  morv_test::FakeHttpServer server;
  server.route("POST", kPath,
               morv_test::Reply::text(stream_body(), "application/vnd.amazon.eventstream"));

  morv_inference::lm_invoker::BedrockInvokerArgs args;
  args.access_key_id = "AKIDEXAMPLE";
  args.secret_access_key = morv_core::SecretString("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY");
  args.model_kwargs = {{"endpoint_url", server.base_url()}};
  morv_inference::lm_invoker::LMInvokerOptions options;
  options.client_config = morv_inference::schema::ClientConfig::create(
      morv_inference::schema::ClientLifecycle::kPersistent);
  auto invoker = morv_inference::lm_invoker::BedrockLMInvoker::create(kModel, args, options);
  auto handler = std::make_shared<morv_bench::TextHandler>();
  const morv_core::EventEmitter emitter({handler});
  const std::string request_body =
      Json{{"messages", {{{"role", "user"}, {"content", {{{"text", "Hi"}}}}}}}}.dump();
  morv_bench::BareClient bare(server.port(), kPath, request_body);
  bool identical = true;
  std::vector<double> bare_ns;
  std::vector<double> invoke_ns;

  morv_test::run([&]() -> asio::awaitable<void> {
    auto bare_round = [&]() -> asio::awaitable<void> {
      FrameCounter counter;
      co_await bare.stream(counter);
      const std::size_t frames = counter.count;
      identical = identical && frames == static_cast<std::size_t>(kDeltas) + 4;
    };
    auto invoke_round = [&]() -> asio::awaitable<void> {
      auto output = co_await invoker->invoke(std::string("Hi"), std::nullopt, emitter);
      identical = identical && output.text().size() == 5u * kDeltas;
    };
    // One unmeasured round warms connections, caches and allocators.
    co_await bare_round();
    co_await invoke_round();
    for (int round = 0; round < rounds; ++round) {
      auto started = Clock::now();
      co_await bare_round();
      bare_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - started).count() /
                        kDeltas);
      started = Clock::now();
      co_await invoke_round();
      invoke_ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - started).count() /
                          kDeltas);
    }
    co_await invoker->release_resources();
    bare.close();
  }());

  const double floor = morv_bench::median(bare_ns);
  const double invoke = morv_bench::median(invoke_ns);
  std::printf("%-16s %14s %10s\n", "case", "median_ns/delta", "x_floor");
  std::printf("%-16s %14.1f %10.2f\n", "bare_stream", floor, 1.0);
  std::printf("%-16s %14.1f %10.2f\n", "invoke_stream", invoke, invoke / floor);
  std::printf("rounds %d, deltas %d, events received %zu, output %s\n", rounds, kDeltas,
              handler->count, identical ? "as expected" : "DIFFERENT");
  return identical ? 0 : 1;
}
