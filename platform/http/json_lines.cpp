#include "platform/http/json_lines.hpp"

#include <utility>

#include "morv_core/errors.hpp"

namespace platform::http {

void JsonLinesParser::feed(std::string_view chunk, std::vector<morv_core::Json>& out) {
  std::size_t start = 0;
  while (start < chunk.size()) {
    const auto end = chunk.find('\n', start);
    if (end == std::string_view::npos) {
      partial_.append(chunk.substr(start));
      return;
    }
    if (partial_.empty()) {
      line(chunk.substr(start, end - start), out);
    } else {
      partial_.append(chunk.substr(start, end - start));
      line(partial_, out);
      partial_.clear();
    }
    start = end + 1;
  }
}

void JsonLinesParser::finish(std::vector<morv_core::Json>& out) {
  if (!partial_.empty()) {
    std::string last = std::move(partial_);
    partial_.clear();
    line(last, out);
  }
}

void JsonLinesParser::line(std::string_view text, std::vector<morv_core::Json>& out) {
  if (!text.empty() && text.back() == '\r') {
    text.remove_suffix(1);
  }
  if (text.find_first_not_of(" \t") == std::string_view::npos) {
    return;
  }
  try {
    out.push_back(morv_core::Json::parse(text));
  } catch (const morv_core::Json::parse_error& error) {
    throw morv_core::JSONDecodeError(error.what());
  }
}

boost::asio::awaitable<std::optional<morv_core::Json>> JsonLinesStream::next() {
  for (;;) {
    if (cursor_ < ready_.size()) {
      co_return std::move(ready_[cursor_++]);
    }
    ready_.clear();
    cursor_ = 0;
    if (failure_) {
      // Values before a bad line were delivered first; the bad line ends the stream.
      body_.close();
      std::rethrow_exception(std::exchange(failure_, nullptr));
    }
    if (ended_) {
      co_return std::nullopt;
    }
    auto chunk = co_await body_.next();
    try {
      if (chunk) {
        parser_.feed(*chunk, ready_);
      } else {
        ended_ = true;
        parser_.finish(ready_);
      }
    } catch (const morv_core::JSONDecodeError&) {
      failure_ = std::current_exception();
      ended_ = true;
    }
  }
}

}  // namespace platform::http
