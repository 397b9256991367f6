#include "platform/http/sse.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "platform/http/transport_error.hpp"
#include "platform/padded_json.hpp"

namespace platform::http {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Whether `text` opens with the field `name` and its colon: a compare of a
// known size, which the compiler makes a load or two.
template <std::size_t N>
bool has_field(std::string_view text, const char (&name)[N]) {
  constexpr std::size_t size = N - 1;
  return text.size() > size && text[size] == ':' && std::memcmp(text.data(), name, size) == 0;
}

// A field's value, past the colon at `colon`: one leading space is dropped.
std::string_view value_after(std::string_view text, std::size_t colon) {
  const std::size_t from =
      colon + 1 < text.size() && text[colon + 1] == ' ' ? colon + 2 : colon + 1;
  return std::string_view(text.data() + from, text.size() - from);
}

[[noreturn]] [[gnu::cold]] [[gnu::noinline]] void over_limit(const char* what, std::size_t limit) {
  throw read_limit_error("An event-stream " + std::string(what) + " exceeded the limit of " +
                             std::to_string(limit) + " bytes",
                         limit);
}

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
  if (!data_kept_ && data_.capacity() > kMaxKeptSseCapacity) {
    std::string().swap(data_);  // a large event's, handed out before this call
  }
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
  cr_ = find('\r', 0);
}

void SseParser::check_line(std::size_t size) const {
  if (size > max_line_) [[unlikely]] {
    over_limit("line", max_line_);
  }
}

void SseParser::check_event(std::size_t size) const {
  if (size > max_event_) [[unlikely]] {
    over_limit("event", max_event_);
  }
}

std::size_t SseParser::find(char what, std::size_t from) const {
  const void* found = std::memchr(chunk_ + from, what, size_ - from);
  return found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - chunk_)
                          : size_;
}

// Inline in the reading loop: most lines of most streams are read here.
[[gnu::always_inline]] inline void SseParser::field_line(std::string_view text, bool stable) {
  // The first byte tells the lines of most streams apart before any compare.
  switch (text.front()) {
    case ':':
      return;  // comment, often a keep-alive
    case 'd':
      if (has_field(text, "data")) {
        take_data(value_after(text, 4), stable);
        return;
      }
      break;
    case 'e':
      if (has_field(text, "event")) {
        take_name(value_after(text, 5), stable);
        return;
      }
      break;
    default:
      break;
  }
  other_field(text, stable);
}

bool SseParser::next(SseEventView& out) {
  static_assert(kSseDataPadding == simdjson::SIMDJSON_PADDING);
  // Only a chunk's first line can have begun in an earlier one.
  if (skip_lf_ || !partial_.empty()) [[unlikely]] {
    end_carried_line();
  }
  const char* const bytes = chunk_;
  // No line of a chunk within the limit can pass it: most chunks check none.
  const bool check_lines = size_ > max_line_;
  while (at_ < size_) {
    // The common line, whole in the chunk and ended by an LF, is read here.
    const std::size_t start = at_;
    if (bytes[start] == '\n') {
      // The blank line that ends an event is not worth a search.
      at_ = start + 1;
      if (dispatch(out)) {
        return true;
      }
      continue;
    }
    // A line ends at its first LF or CR. The next CR is known, so the LF is
    // looked for only before it: each byte is searched at most twice, and a
    // chunk without CR (most streams) once, as with LF ends alone.
    const void* lf = std::memchr(bytes + start, '\n', cr_ - start);
    if (lf == nullptr) [[unlikely]] {
      if (end_at_cr(start, out)) {
        return true;
      }
      continue;
    }
    const auto end = static_cast<std::size_t>(static_cast<const char*>(lf) - bytes);
    if (check_lines) [[unlikely]] {
      check_line(end - start);
    }
    at_ = end + 1;
    field_line(std::string_view(bytes + start, end - start), true);
  }
  keep_open_event();
  chunk_ = nullptr;
  size_ = at_ = cr_ = 0;
  return false;
}

bool SseParser::end_at_cr(std::size_t start, SseEventView& out) {
  if (cr_ == size_) {
    // The line runs past the chunk: what it has so far is kept.
    check_line(size_ - start);
    partial_.assign(chunk_ + start, size_ - start);
    at_ = size_;
    return false;
  }
  const std::size_t end = cr_;
  check_line(end - start);
  step_past_cr(end);
  return line(std::string_view(chunk_ + start, end - start), true, out);
}

void SseParser::end_carried_line() {
  if (skip_lf_ && at_ < size_) {
    skip_lf_ = false;
    if (chunk_[at_] == '\n') {
      ++at_;
    }
  }
  if (partial_.empty() || at_ == size_) {
    return;
  }
  const std::size_t start = at_;
  const void* lf = std::memchr(chunk_ + start, '\n', cr_ - start);
  const std::size_t end =
      lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - chunk_) : cr_;
  check_line(partial_.size() + (end - start));
  partial_.append(chunk_ + start, end - start);
  if (end == size_) {
    at_ = size_;
    return;
  }
  if (lf != nullptr) {
    at_ = end + 1;
  } else {
    step_past_cr(end);
  }
  // Not blank, so it ends no event.
  field_line(partial_, false);
  partial_.clear();
}

void SseParser::step_past_cr(std::size_t end) {
  at_ = end + 1;
  if (at_ == size_) {
    skip_lf_ = true;  // the LF of a CRLF may open the next chunk
  } else if (chunk_[at_] == '\n') {
    ++at_;
  }
  cr_ = find('\r', at_);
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

void SseParser::keep_data_view() {
  data_.clear();
  append_padded(data_, data_view_);
  data_view_ = data_;
  data_kept_ = true;
}

void SseParser::keep_open_event() {
  if (!name_kept_ && !name_.empty()) {
    event_.assign(name_);
    name_kept_ = true;
  }
  if (has_data_ && !data_kept_) {
    keep_data_view();
  }
}

bool SseParser::line(std::string_view text, bool stable, SseEventView& out) {
  if (text.empty()) {
    return dispatch(out);
  }
  field_line(text, stable);
  return false;
}

// Out of line, as the other rare paths: the common line is read without a call.
[[gnu::noinline]] void SseParser::other_field(std::string_view text, bool stable) {
  const auto colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  // A field without a colon has an empty value, at the line's end: data
  // viewed there has the padding behind it as any other.
  const std::string_view value =
      colon == std::string_view::npos ? text.substr(text.size()) : value_after(text, colon);
  if (name == "data") {
    take_data(value, stable);
  } else if (name == "event") {
    take_name(value, stable);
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

void SseParser::take_data(std::string_view value, bool stable) {
  if (has_data_ || !stable) [[unlikely]] {
    keep_data(value);
    return;
  }
  check_event(value.size());
  data_view_ = value;
  has_data_ = true;
  pending_ = true;
}

[[gnu::noinline]] void SseParser::keep_data(std::string_view value) {
  if (!has_data_) {
    check_event(value.size());
    data_.clear();
    append_padded(data_, value);
    has_data_ = true;
    data_kept_ = true;
  } else {
    // Lines joined: the event is put together in the parser's buffer.
    if (!data_kept_) {
      keep_data_view();
    }
    check_event(data_.size() + 1 + value.size());
    append_padded(data_, "\n");
    append_padded(data_, value);
  }
  data_view_ = data_;
  pending_ = true;
}

void SseParser::take_name(std::string_view value, bool stable) {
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
}

bool SseParser::dispatch(SseEventView& out) {
  if (!pending_) {
    return false;
  }
  if (has_data_ && !data_kept_) {
    // Data in the chunk is read there when the padding past it is readable.
    const char* const readable_end = chunk_ + size_ + padding_;
    if (static_cast<std::size_t>(readable_end - (data_view_.data() + data_view_.size())) <
        kSseDataPadding) [[unlikely]] {
      keep_data_view();
    }
  }
  out.event = name_kept_ ? std::string_view(event_) : name_;
  out.data = data_view_;
  out.id = last_id_ ? std::optional<std::string_view>(*last_id_) : std::nullopt;
  out.retry = retry_;
  // The views stay valid: the storage they point into changes from the next
  // call on.
  name_ = {};
  data_view_ = std::string_view(kNoData, 0);
  pending_ = has_data_ = data_kept_ = name_kept_ = false;
  retry_.reset();
  return true;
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
