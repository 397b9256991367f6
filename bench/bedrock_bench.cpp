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
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// The floor: the request on the wire and the body read as it arrives, with a
// 16 KiB read buffer, frames counted from their length prefixes.
class BareClient {
 public:
  BareClient(std::uint16_t port, std::string body) : port_(port), body_(std::move(body)) {}

  asio::awaitable<std::size_t> stream() {
    auto executor = co_await asio::this_coro::executor;
    if (!socket_) {
      socket_.emplace(executor);
      co_await socket_->async_connect({asio::ip::address_v4::loopback(), port_},
                                      asio::use_awaitable);
    }
    http::request<http::string_body> request{http::verb::post, kPath, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    request.set(http::field::content_type, "application/json");
    request.body() = body_;
    request.prepare_payload();
    co_await http::async_write(*socket_, request, asio::use_awaitable);
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);
    co_await http::async_read_header(*socket_, buffer_, parser, asio::use_awaitable);
    std::array<unsigned char, 16384> chunk{};
    std::size_t frames = 0;
    std::size_t prefix_bytes = 0;
    std::uint32_t length = 0;
    std::size_t remaining = 0;  // bytes of the current frame after its prefix
    while (!parser.is_done()) {
      parser.get().body().data = chunk.data();
      parser.get().body().size = chunk.size();
      beast::error_code error;
      co_await http::async_read_some(*socket_, buffer_, parser,
                                     asio::redirect_error(asio::use_awaitable, error));
      if (error && error != http::error::need_buffer)
        throw beast::system_error(error);
      const std::size_t got = chunk.size() - parser.get().body().size;
      for (std::size_t i = 0; i < got;) {
        if (remaining > 0) {
          const std::size_t take = std::min(remaining, got - i);
          remaining -= take;
          i += take;
          continue;
        }
        length = (length << 8) | chunk[i++];
        if (++prefix_bytes == 4) {
          remaining = length - 4;
          prefix_bytes = 0;
          length = 0;
          ++frames;
        }
      }
    }
    co_return frames;
  }

  void close() { socket_.reset(); }

 private:
  std::uint16_t port_;
  std::string body_;
  std::optional<tcp::socket> socket_;
  beast::flat_buffer buffer_{16384};
};

class TextHandler final : public morv_core::EventHandler {
 public:
  asio::awaitable<void> handle(const morv_core::Event& event) override {
    if (event.value.is_string())
      characters += event.value.get_ref<const std::string&>().size();
    ++count;
    co_return;
  }
  std::size_t count = 0;
  std::size_t characters = 0;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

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
  auto handler = std::make_shared<TextHandler>();
  const morv_core::EventEmitter emitter({handler});
  const std::string request_body =
      Json{{"messages", {{{"role", "user"}, {"content", {{{"text", "Hi"}}}}}}}}.dump();
  BareClient bare(server.port(), request_body);
  bool identical = true;
  std::vector<double> bare_ns;
  std::vector<double> invoke_ns;

  morv_test::run([&]() -> asio::awaitable<void> {
    auto bare_round = [&]() -> asio::awaitable<void> {
      const std::size_t frames = co_await bare.stream();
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

  const double floor = median(bare_ns);
  const double invoke = median(invoke_ns);
  std::printf("%-16s %14s %10s\n", "case", "median_ns/delta", "x_floor");
  std::printf("%-16s %14.1f %10.2f\n", "bare_stream", floor, 1.0);
  std::printf("%-16s %14.1f %10.2f\n", "invoke_stream", invoke, invoke / floor);
  std::printf("rounds %d, deltas %d, events received %zu, output %s\n", rounds, kDeltas,
              handler->count, identical ? "as expected" : "DIFFERENT");
  return identical ? 0 : 1;
}
