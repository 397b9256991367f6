#include "platform/http/sse.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/http/transport_error.hpp"
#include "platform/padded_json.hpp"

namespace platform::http {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

void SseParser::feed(std::string_view chunk, std::vector<SseEvent>& out) {
  lend(chunk, 0);
  SseEventView event;
  while (next(event)) {
    out.push_back(event.owned());
  }
}

void SseParser::finish(std::vector<SseEvent>& out) {
  SseEventView event;
  if (finish(event)) {
    out.push_back(event.owned());
  }
}

void SseParser::lend(std::string_view chunk, std::size_t padding) {
  chunk_ = nullptr;
  size_ = at_ = cr_ = 0;
  if (at_start_) {
    // Hold back the first bytes until it is clear whether they are a BOM,
    // which may itself arrive split across chunks.
    const std::size_t held = bom_.size();
    const auto take = std::min(chunk.size(), kBom.size() - held);
    bom_.append(chunk.substr(0, take));
    if (bom_.size() < kBom.size() && kBom.starts_with(bom_)) {
      return;
    }
    at_start_ = false;
    if (bom_ == kBom) {
      chunk.remove_prefix(take);
    } else {
      // The bytes held from earlier chunks (a BOM's first bytes, no line
      // end among them) begin the first line.
      partial_.assign(bom_, 0, held);
    }
    std::string().swap(bom_);
  }
  if (chunk.empty()) {
    return;  // an empty view may have no storage at all, which memchr must not see
  }
  chunk_ = chunk.data();
  size_ = chunk.size();
  padding_ = padding;
  const void* cr = std::memchr(chunk_, '\r', size_);
  cr_ = cr != nullptr ? static_cast<std::size_t>(static_cast<const char*>(cr) - chunk_) : size_;
}

void SseParser::check_line(std::size_t size) const {
  if (size > max_line_) {
    throw read_limit_error(
        "An event-stream line exceeded the limit of " + std::to_string(max_line_) + " bytes",
        max_line_);
  }
}

void SseParser::check_event(std::size_t size) const {
  if (size > max_event_) {
    throw read_limit_error(
        "An event-stream event exceeded the limit of " + std::to_string(max_event_) + " bytes",
        max_event_);
  }
}

bool SseParser::next(SseEventView& out) {
  static_assert(kSseDataPadding == simdjson::SIMDJSON_PADDING);
  if (!data_kept_ && data_.capacity() > kMaxKeptSseCapacity) {
    std::string().swap(data_);  // the last event's, handed out before this call
  }
  const char* const bytes = chunk_;
  // The first `what` in [from, to), or `to`.
  const auto find = [bytes](char what, std::size_t from, std::size_t to) {
    const void* found = std::memchr(bytes + from, what, to - from);
    return found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - bytes)
                            : to;
  };
  while (at_ < size_) {
    if (skip_lf_) {
      skip_lf_ = false;
      if (bytes[at_] == '\n') {
        ++at_;
        continue;
      }
    }
    // A line ends at its first LF or CR. The next CR is known, so the LF is
    // looked for only before it: each byte is searched at most twice, and a
    // chunk without CR (most streams) once, as with LF ends alone.
    if (cr_ < at_) {
      cr_ = find('\r', at_, size_);
    }
    const std::size_t start = at_;
    // The blank line that ends an event is not worth a search.
    const std::size_t end = bytes[start] == '\n' ? start : find('\n', start, cr_);
    check_line(partial_.size() + (end - start));
    if (end == size_) {
      partial_.append(bytes + start, end - start);
      at_ = size_;
      break;
    }
    at_ = end + 1;
    if (bytes[end] == '\r') {
      if (at_ == size_) {
        skip_lf_ = true;  // the LF of a CRLF may open the next chunk
      } else if (bytes[at_] == '\n') {
        ++at_;
      }
    }
    bool ended = false;
    if (partial_.empty()) {
      ended = line(std::string_view(bytes + start, end - start), true, out);
    } else {
      partial_.append(bytes + start, end - start);
      ended = line(partial_, false, out);
      partial_.clear();
    }
    if (ended) {
      return true;
    }
  }
  keep_open_event();
  chunk_ = nullptr;
  size_ = at_ = cr_ = 0;
  return false;
}

bool SseParser::finish(SseEventView& out) {
  if (at_start_) {
    // A stream shorter than a BOM: what it held is a line.
    at_start_ = false;
    partial_ = std::move(bom_);
    bom_.clear();
  }
  if (!partial_.empty()) {
    std::string last = std::move(partial_);
    partial_.clear();
    line(last, false, out);
  }
  return dispatch(out);
}

void SseParser::append_data(std::string_view text) {
  append_padded(data_, text);
}

void SseParser::keep_open_event() {
  if (!name_kept_ && !name_.empty()) {
    event_.assign(name_);
    name_kept_ = true;
  }
  if (has_data_ && !data_kept_) {
    data_.clear();
    append_data(data_view_);
    data_kept_ = true;
  }
}

bool SseParser::line(std::string_view text, bool stable, SseEventView& out) {
  if (text.empty()) {
    return dispatch(out);
  }
  if (text.front() == ':') {
    return false;  // comment, often a keep-alive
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
    if (!has_data_) {
      check_event(value.size());
      if (stable) {
        data_view_ = value;
      } else {
        data_.clear();
        append_data(value);
        data_kept_ = true;
      }
      has_data_ = true;
    } else {
      // Lines joined: the event is put together in the parser's buffer.
      if (!data_kept_) {
        data_.clear();
        append_data(data_view_);
        data_kept_ = true;
      }
      check_event(data_.size() + 1 + value.size());
      append_data("\n");
      append_data(value);
    }
    pending_ = true;
  } else if (name == "event") {
    if (keep_names_) {
      if (stable) {
        name_ = value;
        name_kept_ = false;
      } else {
        event_.assign(value);
        name_kept_ = true;
      }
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
  return false;
}

bool SseParser::dispatch(SseEventView& out) {
  if (!pending_) {
    return false;
  }
  if (has_data_ && !data_kept_) {
    // Data in the chunk is read there when the padding past it is readable.
    const char* const readable_end = chunk_ + size_ + padding_;
    if (static_cast<std::size_t>(readable_end - (data_view_.data() + data_view_.size())) <
        kSseDataPadding) {
      data_.clear();
      append_data(data_view_);
      data_kept_ = true;
    }
  }
  out.event = name_kept_ ? std::string_view(event_) : name_;
  out.data = !has_data_ ? std::string_view() : data_kept_ ? std::string_view(data_) : data_view_;
  out.id = last_id_ ? std::optional<std::string_view>(*last_id_) : std::nullopt;
  out.retry = retry_;
  // The views stay valid: the storage they point into changes from the next
  // call on.
  name_ = {};
  name_kept_ = false;
  data_view_ = {};
  data_kept_ = false;
  has_data_ = false;
  retry_.reset();
  pending_ = false;
  return true;
}

const SseEventView* SseStream::try_next_in_place() {
  if (!reading_) {
    return nullptr;
  }
  try {
    if (parser_.next(current_)) {
      return &current_;
    }
  } catch (...) {
    reading_ = false;
    body_.close();
    throw;
  }
  reading_ = false;
  return nullptr;
}

std::optional<SseEvent> SseStream::try_next() {
  const SseEventView* event = try_next_in_place();
  if (event == nullptr) {
    return std::nullopt;
  }
  return event->owned();
}

boost::asio::awaitable<std::optional<SseEvent>> SseStream::next() {
  const SseEventView* event = co_await next_in_place();
  if (event == nullptr) {
    co_return std::nullopt;
  }
  co_return event->owned();
}

boost::asio::awaitable<const SseEventView*> SseStream::next_in_place() {
  for (;;) {
    if (const SseEventView* event = try_next_in_place()) {
      co_return event;
    }
    if (ended_) {
      co_return nullptr;
    }
    const auto chunk = co_await body_.next_view();
    bool last = false;
    try {
      if (chunk) {
        parser_.lend(*chunk, body_.view_padding());
        reading_ = true;
      } else {
        ended_ = true;
        last = parser_.finish(current_);
      }
    } catch (...) {
      body_.close();
      throw;
    }
    if (last) {
      co_return &current_;
    }
  }
}

}  // namespace platform::http
