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

// The floor: the request on one kept-alive socket and the body read as it
// arrives through a 16 KiB buffer, counting events.
class BareStream {
 public:
  BareStream(std::uint16_t port, std::string body) : port_(port), body_(std::move(body)) {}

  asio::awaitable<std::size_t> read() {
    if (!socket_) {
      socket_.emplace(co_await asio::this_coro::executor);
      co_await socket_->async_connect({asio::ip::address_v4::loopback(), port_},
                                      asio::use_awaitable);
    }
    http::request<http::string_body> request{http::verb::post, std::string(kPath) + "?alt=sse", 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    request.set(http::field::content_type, "application/json");
    request.set("x-goog-api-key", "AIza-bench");
    request.body() = body_;
    request.prepare_payload();
    co_await http::async_write(*socket_, request, asio::use_awaitable);
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);
    co_await http::async_read_header(*socket_, buffer_, parser, asio::use_awaitable);
    std::array<char, 16384> chunk{};
    std::size_t events = 0;
    char previous = 0;
    while (!parser.is_done()) {
      parser.get().body().data = chunk.data();
      parser.get().body().size = chunk.size();
      beast::error_code error;
      co_await http::async_read_some(*socket_, buffer_, parser,
                                     asio::redirect_error(asio::use_awaitable, error));
      if (error && error != http::error::need_buffer)
        throw beast::system_error(error);
      const std::size_t got = chunk.size() - parser.get().body().size;
      for (std::size_t i = 0; i < got; ++i) {
        if (chunk[i] == '\n' && previous == '\n')
          ++events;
        previous = chunk[i];
      }
    }
    co_return events;
  }

  void close() { socket_.reset(); }

 private:
  std::uint16_t port_;
  std::string body_;
  std::optional<tcp::socket> socket_;
  beast::flat_buffer buffer_{16384};
};

class CountingHandler final : public morv_core::EventHandler {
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
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  morv_test::FakeHttpServer server;
  server.route("POST", kPath, morv_test::Reply::text(chunk_stream(kChunks), "text/event-stream"));
  const std::string request_body =
      Json{{"contents", {{{"role", "user"}, {"parts", {{{"text", "Hi"}}}}}}}}.dump();
  BareStream bare(server.port(), request_body);
  morv_core::Kwargs config{{"client_config", Json{{"lifecycle", "persistent"}}},
                           {"model_kwargs", Json{{"base_url", server.base_url()}}}};
  auto invoker = morv_inference::lm_invoker::build_lm_invoker("google/gemini-2.5-flash",
                                                              Json("AIza-bench"), config);
  auto handler = std::make_shared<CountingHandler>();
  const morv_core::EventEmitter emitter({handler});
  const std::string sentence = "The current date is Wednesday, August 26, 2026.";
  bool identical = true;
  std::vector<double> bare_ns;
  std::vector<double> invoke_ns;

  auto bare_round = [&]() -> asio::awaitable<void> {
    const std::size_t events = co_await bare.read();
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

  const double floor = median(bare_ns);
  const double cost = median(invoke_ns);
  std::printf("%-22s %12s %10s\n", "case", "median_us", "x_floor");
  std::printf("%-22s %12.3f %10.2f\n", "bare_google_stream", floor / 1000.0, 1.0);
  std::printf("%-22s %12.3f %10.2f\n", "google_stream", cost / 1000.0, cost / floor);
  std::printf("rounds %d, chunks per stream %d, events received %zu, output %s\n", rounds, kChunks,
              handler->count, identical ? "as expected" : "DIFFERENT");
  return identical ? 0 : 1;
}
