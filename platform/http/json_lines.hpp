// JSON Lines (newline-delimited JSON) bodies.
//
// `JsonLinesParser` splits bytes fed in arbitrary chunks into lines (LF or
// CRLF) and hands out one JSON value per line that is not blank, in order:
//
//   parser.feed(chunk);
//   while (auto value = parser.next()) { /* ... */ }
//   parser.finish();  // the body ended: a last line without a newline counts
//
// `next` raises `morv_core::JSONDecodeError` for a line that is not JSON (a
// number a double cannot hold, `1e400`, included) and `morv_core::RecursionError`
// for one nested too deep; the bad line is consumed, so the values of the lines
// before it came first and the lines after it follow on the next calls. A line
// longer than `ReadLimits::max_json_line_bytes` raises
// "httpx.RemoteProtocolError" from `feed`.
//
// `JsonLinesStream` pulls the values from a `ByteStream` the same way, taking
// its limits from the body; a cut body raises the stream's error.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "platform/http/byte_stream.hpp"
#include "platform/http/read_limits.hpp"

namespace platform::http {

class JsonLinesParser {
 public:
  explicit JsonLinesParser(const ReadLimits& limits = {}) : max_line_(limits.max_json_line_bytes) {}

  void feed(std::string_view chunk);
  void finish();
  // The value of the next complete line, or none until more bytes arrive.
  std::optional<morv_core::Json> next();

 private:
  void push_line(std::string line);

  std::size_t max_line_;
  std::string partial_;
  std::deque<std::string> lines_;
};

class JsonLinesStream {
 public:
  explicit JsonLinesStream(ByteStream body) : body_(std::move(body)), parser_(body_.limits()) {}

  boost::asio::awaitable<std::optional<morv_core::Json>> next();
  void close() noexcept { body_.close(); }

 private:
  ByteStream body_;
  JsonLinesParser parser_;
  bool ended_ = false;
};

}  // namespace platform::http
