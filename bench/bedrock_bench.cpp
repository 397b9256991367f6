// What the Bedrock invoker's `invoke` costs over the bare wire.
//
// A canned loopback server answers Converse with a recorded answer and
// ConverseStream with an `application/vnd.amazon.eventstream` body framed as
// the service frames it: a message start, 10,000 text deltas, the block stop,
// the message stop and the usage. Each round times, one after the other on
// the same event loop:
//   bare_bedrock_call / bedrock_call      calls on one kept-alive socket;
//                                         `BedrockLMInvoker::invoke`,
//                                         persistent client, signing each
//   bare_bedrock_stream / bedrock_stream  a Beast read of the body that
//                                         checks both checksums of every
//                                         frame (zlib's CRC-32), per delta;
//                                         `invoke` with an emitter: signing,
//                                         frame decoding, the delta reader and
//                                         one response event per delta, from
//                                         the request to the last delta
//   lean_bedrock_stream                   the lean client: the same read,
//                                         each frame's checksums checked with
//                                         the fastest CRC-32 the machine has,
//                                         its ":event-type" found and a
//                                         delta's text parsed with simdjson
//                                         (bench/support/lean_client.hpp)
// and reports each invoke case against its floors in the same rounds
// (bench/support/rounds.hpp), failing when the two read differently. It
// prints which CRC-32 form the library runs.
//
// Run: build/bench/bedrock_bench [rounds [case,case...]]
#include <zlib.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/support/bare_client.hpp"
#include "bench/support/lean_client.hpp"
#include "bench/support/rounds.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/lm_invoker/bedrock_lm_invoker.hpp"
#include "morv_inference/schema/config.hpp"
#include "tests/support/bedrock_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"

namespace {

namespace asio = boost::asio;
using morv_bench::Clock;
using morv_core::Json;

constexpr int kCalls = 200;
constexpr int kDeltas = 10000;
constexpr const char* kModel = "anthropic.claude-3-5-haiku-20241022-v1:0";
constexpr const char* kModelPath = "/model/anthropic.claude-3-5-haiku-20241022-v1%3A0";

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

std::uint32_t big_endian(const unsigned char* bytes) {
  return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
         (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// Walks the event-stream frames as they arrive, checking the CRC-32 of each
// prelude and of each whole frame as any reader of the body must, without
// holding a frame: the checksums run over the pieces in place. Notes when the
// frame numbered `mark` (from 1) ended.
struct FrameChecker {
  explicit FrameChecker(std::size_t mark) : mark(mark) {}

  void operator()(std::string_view piece) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(piece.data());
    std::size_t size = piece.size();
    while (size > 0) {
      std::size_t take = 0;
      if (prelude_filled < kPrelude) {
        take = std::min(kPrelude - prelude_filled, size);
        std::copy_n(bytes, take, prelude + prelude_filled);
        prelude_filled += take;
        if (prelude_filled == kPrelude) {
          crc = crc32(0L, prelude, 8);
          intact = intact && crc == big_endian(prelude + 8);
          crc = crc32(crc, prelude + 8, 4);
          body_left = big_endian(prelude) - kPrelude - 4;
          trailer_filled = 0;
        }
      } else if (body_left > 0) {
        take = std::min(body_left, size);
        crc = crc32(crc, bytes, static_cast<uInt>(take));
        body_left -= take;
      } else {
        take = std::min(4 - trailer_filled, size);
        std::copy_n(bytes, take, trailer + trailer_filled);
        trailer_filled += take;
        if (trailer_filled == 4) {
          intact = intact && crc == big_endian(trailer);
          prelude_filled = 0;
          if (++count == mark) {
            marked = Clock::now();
          }
        }
      }
      bytes += take;
      size -= take;
    }
  }

  static constexpr std::size_t kPrelude = 12;
  std::size_t mark;
  std::size_t count = 0;
  bool intact = true;
  Clock::time_point marked{};
  unsigned char prelude[kPrelude] = {};
  std::size_t prelude_filled = 0;
  std::size_t body_left = 0;
  unsigned char trailer[4] = {};
  std::size_t trailer_filled = 0;
  uLong crc = 0;
};

}  // namespace

int main(int argc, char** argv) {
  const double rss_at_start = morv_bench::peak_rss_mib();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 31;
  const std::string call_path = std::string(kModelPath) + "/converse";
  const std::string stream_path = std::string(kModelPath) + "/converse-stream";
  morv_test::FakeHttpServer server;
  server.route(
      "POST", call_path,
      morv_test::Reply::text(
          morv_test::read_fixture("bedrock/amazon-bedrock-issue-11035-without-thinking.json"),
          "application/json"));
  server.route("POST", stream_path,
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
  const morv_core::EventEmitter emitter({morv_bench::emitter_handler(handler)});
  const std::string request_body =
      Json{{"messages", {{{"role", "user"}, {"content", {{{"text", "Hi"}}}}}}}}.dump();
  morv_bench::BareClient bare_call(server.port(), call_path, request_body);
  morv_bench::BareClient bare_stream(server.port(), stream_path, request_body);
  bool identical = true;

  morv_bench::Rounds cases;
  cases.add("bare_bedrock_call", "", kCalls, [&]() -> asio::awaitable<Clock::time_point> {
    for (int i = 0; i < kCalls; ++i)
      co_await bare_call.request(false);
    co_return Clock::now();
  });
  cases.add(
      "bedrock_call", "bare_bedrock_call", kCalls, [&]() -> asio::awaitable<Clock::time_point> {
        for (int i = 0; i < kCalls; ++i) {
          auto output = co_await invoker->invoke(std::string("Hi"));
          identical = identical && output.text().find("There are 3 letters") != std::string::npos;
        }
        co_return Clock::now();
      });
  cases.add("bare_bedrock_stream", "", kDeltas, [&]() -> asio::awaitable<Clock::time_point> {
    FrameChecker checker(1 + kDeltas);
    co_await bare_stream.stream(checker);
    identical =
        identical && checker.intact && checker.count == static_cast<std::size_t>(kDeltas) + 4;
    co_return checker.marked;
  });
  cases.add("lean_bedrock_stream", "", kDeltas, [&]() -> asio::awaitable<Clock::time_point> {
    morv_bench::LeanFrameClient client(1 + kDeltas);
    co_await bare_stream.stream(client);
    identical = identical && client.intact && client.characters == 5u * kDeltas &&
                client.frames == static_cast<std::size_t>(kDeltas) + 4;
    co_return client.marked;
  });
  cases.add(
      "bedrock_stream", "bare_bedrock_stream", kDeltas,
      [&]() -> asio::awaitable<Clock::time_point> {
        handler->begin();
        auto output = co_await invoker->invoke(std::string("Hi"), std::nullopt, emitter);
        identical = identical && output.text().size() == 5u * kDeltas;
        co_return handler->last_delta_at();
      },
      "lean_bedrock_stream");
  cases.keep(argc > 2 ? argv[2] : "");

  morv_test::run([&]() -> asio::awaitable<void> {
    co_await cases.measure(rounds);
    co_await invoker->release_resources();
    bare_call.close();
    bare_stream.close();
  }());

  const bool honest = cases.report();
  std::printf(
      "rounds %d, deltas %d, events received %zu, peak_rss_mb %.1f (%.1f at start), "
      "crc32 %s, output %s\n",
      rounds, kDeltas, handler->count, morv_bench::peak_rss_mib(), rss_at_start,
      std::string(platform::aws::crc32_form()).c_str(), identical ? "as expected" : "DIFFERENT");
  return identical && honest ? 0 : 1;
}
