#include "platform/http/sse.hpp"

#include <charconv>
#include <cstring>

#include "platform/http/transport_error.hpp"

namespace platform::http {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

SseEvent& SseEvents::push() {
  if (size_ == slots_.size()) {
    slots_.emplace_back();
  }
  return slots_[size_++];
}

void SseParser::feed(std::string_view chunk, std::vector<SseEvent>& out) {
  feed_to(chunk, out);
}

void SseParser::feed(std::string_view chunk, SseEvents& out) {
  feed_to(chunk, out);
}

void SseParser::finish(std::vector<SseEvent>& out) {
  finish_to(out);
}

void SseParser::finish(SseEvents& out) {
  finish_to(out);
}

template <class Out>
void SseParser::feed_to(std::string_view chunk, Out& out) {
  if (at_start_) {
    // Hold back the first bytes until it is clear whether they are a BOM,
    // which may itself arrive split across chunks.
    const auto take = std::min(chunk.size(), kBom.size() - partial_.size());
    partial_.append(chunk.substr(0, take));
    chunk.remove_prefix(take);
    if (partial_.size() < kBom.size() && kBom.starts_with(partial_)) {
      return;
    }
    at_start_ = false;
    std::string head = std::move(partial_);
    partial_.clear();
    scan(head == kBom ? std::string_view() : std::string_view(head), out);
  }
  scan(chunk, out);
}

void SseParser::check_line(std::size_t size) const {
  if (size > max_line_) {
    throw read_limit_error(
        "An event-stream line exceeded the limit of " + std::to_string(max_line_) + " bytes",
        max_line_);
  }
}

template <class Out>
void SseParser::scan(std::string_view chunk, Out& out) {
  if (chunk.empty()) {
    return;  // an empty view may have no storage at all, which memchr must not see
  }
  if (skip_lf_) {
    skip_lf_ = false;
    if (chunk.front() == '\n') {
      chunk.remove_prefix(1);
    }
  }
  const char* const bytes = chunk.data();
  const std::size_t size = chunk.size();
  // The first `what` in [from, to), or `to`.
  const auto find = [bytes](char what, std::size_t from, std::size_t to) {
    const void* found = std::memchr(bytes + from, what, to - from);
    return found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes)
                            : to;
  };
  // A line ends at its first LF or CR. The next CR is known, so the LF is
  // looked for only before it: each byte is searched at most twice, and a
  // chunk without CR (most streams) once, as with LF ends alone.
  std::size_t cr = find('\r', 0, size);
  std::size_t start = 0;
  while (start < size) {
    if (cr < start) {
      cr = find('\r', start, size);
    }
    // The blank line that ends an event is not worth a search.
    const std::size_t end = bytes[start] == '\n' ? start : find('\n', start, cr);
    check_line(partial_.size() + (end - start));
    if (end == chunk.size()) {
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
    if (chunk[end] == '\r') {
      if (start == chunk.size()) {
        skip_lf_ = true;  // the LF of a CRLF may open the next chunk
      } else if (chunk[start] == '\n') {
        ++start;
      }
    }
  }
}

template <class Out>
void SseParser::finish_to(Out& out) {
  if (at_start_) {
    at_start_ = false;
    std::string head = std::move(partial_);
    partial_.clear();
    scan(head, out);
  }
  if (!partial_.empty()) {
    std::string last = std::move(partial_);
    partial_.clear();
    line(last, out);
  }
  dispatch(out);
}

template <class Out>
void SseParser::line(std::string_view text, Out& out) {
  if (text.empty()) {
    dispatch(out);
    return;
  }
  if (text.front() == ':') {
    return;  // comment, often a keep-alive
  }
  // Most lines of most streams are data, told apart without a search.
  const auto colon = text.starts_with("data:") ? std::size_t{4} : text.find(':');
  const std::string_view name = text.substr(0, colon);
  std::string_view value;
  if (colon != std::string_view::npos) {
    value = text.substr(colon + 1);
    if (!value.empty() && value.front() == ' ') {
      value.remove_prefix(1);
    }
  }
  if (name == "data") {
    if (has_data_) {
      data_ += '\n';
    }
    if (data_.size() + value.size() > max_event_) {
      throw read_limit_error(
          "An event-stream event exceeded the limit of " + std::to_string(max_event_) + " bytes",
          max_event_);
    }
    if (const std::size_t padded = data_.size() + value.size() + kSseDataPadding;
        data_.capacity() < padded) {
      data_.reserve(padded);
      // Readers read the padding without using it: new storage is zeroed
      // once, so that no byte they read was never written.
      const std::size_t size = data_.size();
      data_.resize(data_.capacity());
      data_.resize(size);
    }
    data_.append(value);
    has_data_ = true;
    pending_ = true;
  } else if (name == "event") {
    if (keep_names_) {
      event_.assign(value);
    }
    pending_ = true;
  } else if (name == "id") {
    if (value.find('\0') == std::string_view::npos) {
      last_id_ = std::string(value);
      pending_ = true;
    }
  } else if (name == "retry") {
    std::int64_t millis = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), millis);
    if (!value.empty() && error == std::errc() && end == value.data() + value.size() &&
        value.front() != '-') {
      retry_ = millis;
      pending_ = true;
    }
  }
  // Unknown fields are ignored, as the format requires.
}

template <class Out>
void SseParser::dispatch(Out& out) {
  if (!pending_) {
    return;
  }
  // The slot's strings, with whatever capacity they kept, serve the next
  // event in turn.
  SseEvent& event = next_slot(out);
  if (keep_names_) {
    event.event.swap(event_);  // unkept names leave both empty
  }
  event.data.swap(data_);
  event.id = last_id_;
  event.retry = retry_;
  event_.clear();
  data_.clear();
  if (data_.capacity() > kMaxKeptSseCapacity) {
    std::string().swap(data_);
  }
  has_data_ = false;
  retry_.reset();
  pending_ = false;
}

std::optional<SseEvent> SseStream::try_next() {
  if (cursor_ < ready_.size()) {
    return std::move(ready_[cursor_++]);
  }
  return std::nullopt;
}

boost::asio::awaitable<std::optional<SseEvent>> SseStream::next() {
  SseEvent* event = co_await next_in_place();
  if (event == nullptr) {
    co_return std::nullopt;
  }
  co_return std::move(*event);
}

boost::asio::awaitable<SseEvent*> SseStream::next_in_place() {
  for (;;) {
    if (cursor_ < ready_.size()) {
      co_return &ready_[cursor_++];
    }
    ready_.clear();
    cursor_ = 0;
    if (ended_) {
      co_return nullptr;
    }
    const auto chunk = co_await body_.next_view();
    try {
      if (chunk) {
        parser_.feed(*chunk, ready_);
      } else {
        ended_ = true;
        parser_.finish(ready_);
      }
    } catch (...) {
      body_.close();
      throw;
    }
  }
}

}  // namespace platform::http
