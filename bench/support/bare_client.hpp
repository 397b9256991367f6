// What every invoke benchmark measures the library against, in one place.
//
//   morv_bench::BareClient bare(server.port(), "/v1/responses", body,
//                               {{"authorization", "Bearer sk-bench"}});
//   std::size_t bytes = co_await bare.request(/*fresh_connection=*/false);
//   morv_bench::SseEventCounter events(events_through_last(body, "delta"));
//   co_await bare.stream(events);            // events.count: SSE events read
//   events.marked                           // when the last delta arrived
//
// `BareClient` is the floor: the request on the wire and the answer read with
// a 16 KiB buffer over a loopback socket, and nothing above it. The buffer is
// reserved up front, so each read asks the socket for as much as the
// library's reads do (a Beast buffer given only a maximum size starts small
// and reads a few hundred bytes a time). A streamed answer is handed to a
// counter piece by piece as it arrives, so the floor pays for looking at
// every byte as any reader must; each piece is followed by `kPadding`
// readable bytes, so a reader that parses with simdjson (lean_client.hpp)
// parses where the bytes arrived, as the library does. `TextHandler` is what an application's
// handler does with a delta (takes its text); both note when the last delta
// of a stream came, the time a user waits for. `median` reduces interleaved
// rounds to one figure.
#pragma once

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/event_emitter.hpp"

namespace morv_bench {

using Clock = std::chrono::steady_clock;

class BareClient {
 public:
  using Headers = std::vector<std::pair<std::string, std::string>>;

  BareClient(std::uint16_t port, std::string target, std::string body, Headers headers = {})
      : port_(port),
        target_(std::move(target)),
        body_(std::move(body)),
        headers_(std::move(headers)) {
    buffer_.reserve(kReadSize);
  }

  // Readable bytes past each piece `stream` hands over: simdjson's padding.
  static constexpr std::size_t kPadding = 64;

  // Sends the request and reads the whole answer; returns the body's size.
  // A fresh connection is opened for the request and shut down after it.
  boost::asio::awaitable<std::size_t> request(bool fresh_connection) {
    namespace http = boost::beast::http;
    co_await connect(fresh_connection);
    co_await http::async_write(*socket_, make_request(fresh_connection),
                               boost::asio::use_awaitable);
    http::response<http::string_body> response;
    co_await http::async_read(*socket_, buffer_, response, boost::asio::use_awaitable);
    if (fresh_connection) {
      boost::beast::error_code ignored;
      socket_->shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
      socket_.reset();
    }
    co_return response.body().size();
  }

  // Sends the request on the kept socket and hands each piece of the body to
  // `counter(std::string_view)` as it arrives.
  template <typename Counter>
  boost::asio::awaitable<void> stream(Counter& counter) {
    namespace http = boost::beast::http;
    co_await connect(false);
    co_await http::async_write(*socket_, make_request(false), boost::asio::use_awaitable);
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);
    co_await http::async_read_header(*socket_, buffer_, parser, boost::asio::use_awaitable);
    while (!parser.is_done()) {
      parser.get().body().data = chunk_.get();
      parser.get().body().size = kReadSize;
      boost::beast::error_code error;
      co_await http::async_read_some(
          *socket_, buffer_, parser,
          boost::asio::redirect_error(boost::asio::use_awaitable, error));
      if (error && error != http::error::need_buffer) {
        throw boost::beast::system_error(error);
      }
      counter(std::string_view(chunk_.get(), kReadSize - parser.get().body().size));
    }
  }

  // The socket must go before the event loop that owns it.
  void close() { socket_.reset(); }

 private:
  boost::asio::awaitable<void> connect(bool fresh_connection) {
    if (fresh_connection || !socket_) {
      socket_.emplace(co_await boost::asio::this_coro::executor);
      const boost::asio::ip::tcp::endpoint server(boost::asio::ip::address_v4::loopback(), port_);
      co_await socket_->async_connect(server, boost::asio::use_awaitable);
      buffer_.clear();
    }
  }

  boost::beast::http::request<boost::beast::http::string_body> make_request(bool close) const {
    namespace http = boost::beast::http;
    http::request<http::string_body> request{http::verb::post, target_, 11};
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    request.set(http::field::content_type, "application/json");
    for (const auto& [name, value] : headers_) {
      request.set(name, value);
    }
    request.keep_alive(!close);
    request.body() = body_;
    request.prepare_payload();
    return request;
  }

  // What one read of the library asks the socket for.
  static constexpr std::size_t kReadSize = 16384;

  std::uint16_t port_;
  std::string target_;
  std::string body_;
  Headers headers_;
  std::optional<boost::asio::ip::tcp::socket> socket_;
  boost::beast::flat_buffer buffer_{kReadSize};
  // Zeroed once, the padding included.
  std::unique_ptr<char[]> chunk_ = std::make_unique<char[]>(kReadSize + kPadding);
};

// The number of events of a text/event-stream `body` up to and with the last
// one that holds `marker`: where its last delta is.
inline std::size_t events_through_last(std::string_view body, std::string_view marker) {
  const std::size_t last = body.rfind(marker);
  if (last == std::string_view::npos) {
    return 0;
  }
  std::size_t events = 1;
  for (std::size_t at = body.find("\n\n"); at < last; at = body.find("\n\n", at + 2)) {
    ++events;
  }
  return events;
}

// Counts the events of a text/event-stream body by their blank-line ends,
// and notes when the event numbered `mark` (from 1) ended. Lines may end
// with LF or with CRLF, as some services send them: the loop looks at each
// byte for an LF alone and checks what came before only there, so it costs
// the same a byte for either, and a ratio to it says what the library
// spends on each.
struct SseEventCounter {
  explicit SseEventCounter(std::size_t mark = 0) : mark(mark) {}
  void operator()(std::string_view piece) {
    const char* const bytes = piece.data();
    for (std::size_t i = 0; i < piece.size(); ++i) {
      if (bytes[i] != '\n') {
        continue;
      }
      // An event ends at an empty line: an LF right after an LF, or after a
      // CR that follows one.
      const std::uint64_t at = read + i;
      const std::uint64_t line = at - line_start;
      const char before = i > 0 ? bytes[i - 1] : last;
      if ((line == 0 || (line == 1 && before == '\r')) && ++count == mark) {
        marked = Clock::now();
      }
      line_start = at + 1;
    }
    if (!piece.empty()) {
      last = piece.back();
    }
    read += piece.size();
  }
  std::size_t mark;
  std::size_t count = 0;
  Clock::time_point marked{};

 private:
  std::uint64_t read = 0;
  std::uint64_t line_start = 0;
  char last = 0;
};

// Takes each event's text. Streams handed to one handler are alike: the
// first shows which of its events is the last that holds text, and from the
// next one on the handler notes when that event came (`last_delta_at`),
// a clock read per stream rather than per event. It completes at once, as
// such a handler does; `emitter_handler` hands it to an emitter.
class TextHandler final : public morv_core::SyncEventHandler {
 public:
  // Called before each stream.
  void begin() {
    if (mark_ == 0) {
      mark_ = last_text_;
    }
    in_stream_ = 0;
    marked_ = {};
  }
  // When the last delta came; now when not known yet.
  Clock::time_point last_delta_at() const {
    return marked_ == Clock::time_point{} ? Clock::now() : marked_;
  }

  void handle_sync(const morv_core::Event& event) override {
    ++in_stream_;
    if (event.value.is_string()) {
      const std::size_t size = event.value.get_ref<const std::string&>().size();
      characters += size;
      if (size > 0) {
        last_text_ = in_stream_;
      }
    }
    if (in_stream_ == mark_) {
      marked_ = Clock::now();
    }
    ++count;
  }
  std::size_t count = 0;
  std::size_t characters = 0;

 private:
  std::size_t in_stream_ = 0;
  std::size_t last_text_ = 0;
  std::size_t mark_ = 0;
  Clock::time_point marked_{};
};

// `handler` for an emitter: as it is, or with MORV_BENCH_HANDLER=coroutine
// inside a coroutine that does not suspend, to weigh what an application's
// coroutine handler costs.
inline std::shared_ptr<morv_core::EventHandler> emitter_handler(
    std::shared_ptr<TextHandler> handler) {
  class AsCoroutine final : public morv_core::EventHandler {
   public:
    explicit AsCoroutine(std::shared_ptr<TextHandler> inner) : inner_(std::move(inner)) {}
    boost::asio::awaitable<void> handle(const morv_core::Event& event) override {
      inner_->handle_sync(event);
      co_return;
    }

   private:
    std::shared_ptr<TextHandler> inner_;
  };
  const char* kind = std::getenv("MORV_BENCH_HANDLER");
  if (kind != nullptr && std::string_view(kind) == "coroutine") {
    return std::make_shared<AsCoroutine>(std::move(handler));
  }
  return handler;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace morv_bench
