/*
 * Cuts incoming bytes at newlines, queues the lines that are not blank and parses each one only
 * when it is asked for. An unfinished tail waits in `partial_` until later bytes or `finish`
 * complete it. The stream's `next` drives both halves, pulling a chunk only when no line is
 * queued.
 */
#include "platform/http/json_lines.hpp"

#include <utility>

#include "platform/http/transport_error.hpp"
#include "platform/json_reader.hpp"

namespace platform::http {

namespace {

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

void JsonLinesParser::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    const auto end = chunk.find('\n');
    const auto piece = chunk.substr(0, end);
    // Tested before copying, so `partial_` stays within the limit: with a limit of 10 and 8 bytes
    // held, a piece of 2 passes and one of 3 raises.
    if (partial_.size() + piece.size() > max_line_) {
      throw read_limit_error(
          "A JSON Lines record exceeded the limit of " + std::to_string(max_line_) + " bytes",
          max_line_);
    }
    if (end == std::string_view::npos) {
      partial_.append(piece);
      return;
    }
    if (partial_.empty()) {
      push_line(std::string(piece));
    } else {
      partial_.append(piece);
      push_line(std::exchange(partial_, {}));
    }
    chunk.remove_prefix(end + 1);
  }
}

void JsonLinesParser::finish() {
  if (!partial_.empty()) {
    push_line(std::exchange(partial_, {}));
  }
}

void JsonLinesParser::push_line(std::string line) {
  if (!is_blank(line)) {
    lines_.push_back(std::move(line));
  }
}

std::optional<morv_core::Json> JsonLinesParser::next() {
  if (lines_.empty()) {
    return std::nullopt;
  }
  // Taken off before parsing, so that a bad line is reported once and the
  // lines after it still come.
  std::string line = std::move(lines_.front());
  lines_.pop_front();
  std::string_view text = line;
  // `back` needs a character, which `push_line` ensures by dropping blank lines.
  if (text.back() == '\r') {
    text.remove_suffix(1);
  }
  return platform::read_json(text);
}

boost::asio::awaitable<std::optional<morv_core::Json>> JsonLinesStream::next() {
  for (;;) {
    if (auto value = parser_.next()) {
      co_return value;
    }
    // Tested after the queue, so a last line released by `finish` is still returned.
    if (ended_) {
      co_return std::nullopt;
    }
    const auto chunk = co_await body_.next_view();
    try {
      if (chunk) {
        parser_.feed(*chunk);
      } else {
        ended_ = true;
        parser_.finish();
      }
    } catch (...) {
      // Reached when splitting fails; a line that does not parse throws from `parser_.next()`
      // above and leaves the body open.
      body_.close();
      throw;
    }
  }
}

}  // namespace platform::http
