// JSON Lines (newline-delimited JSON) bodies.
//
// `JsonLinesParser` splits bytes fed in arbitrary chunks into lines (LF or
// CRLF), skips blank lines and parses each other line as one JSON value; a
// line that is not JSON raises `morv_core::JSONDecodeError` (the values of
// earlier lines are in `out` by then). A last line without a newline is parsed
// by `finish`. `JsonLinesStream` pulls the values from a `ByteStream`, raising
// at a bad line only after the values before it; a cut body raises the
// stream's error.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/json.hpp"
#include "platform/http/byte_stream.hpp"

namespace platform::http {

class JsonLinesParser {
 public:
  void feed(std::string_view chunk, std::vector<morv_core::Json>& out);
  void finish(std::vector<morv_core::Json>& out);

 private:
  void line(std::string_view text, std::vector<morv_core::Json>& out);

  std::string partial_;
};

class JsonLinesStream {
 public:
  explicit JsonLinesStream(ByteStream body) : body_(std::move(body)) {}

  boost::asio::awaitable<std::optional<morv_core::Json>> next();
  void close() noexcept { body_.close(); }

 private:
  ByteStream body_;
  JsonLinesParser parser_;
  std::vector<morv_core::Json> ready_;
  std::size_t cursor_ = 0;
  bool ended_ = false;
  std::exception_ptr failure_;
};

}  // namespace platform::http
