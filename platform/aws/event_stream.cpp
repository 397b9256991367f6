#include "platform/aws/event_stream.hpp"

#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "platform/aws/crc32.hpp"
#include "platform/http/transport_error.hpp"
#include "platform/padded_json.hpp"

namespace platform::aws {

namespace {

constexpr std::size_t kPreludeBytes = 12;
constexpr std::size_t kCrcBytes = 4;

// The four bytes at `offset` as a big-endian number: the lengths and
// checksums of every message, read in one load rather than byte by byte.
std::uint32_t read_be32(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  if constexpr (std::endian::native == std::endian::little)
    value = __builtin_bswap32(value);
  return value;
}

std::string hex32(std::uint32_t value) {
  std::array<char, 11> text{};
  std::snprintf(text.data(), text.size(), "0x%08x", value);
  return text.data();
}

[[noreturn]] void malformed(std::string message) {
  throw http::transport_error(http::class_path::kRemoteProtocolError,
                              "Malformed event stream message: " + message);
}

// What a checked prelude declares, and the checksum of its first 8 bytes,
// which the message checksum goes on from.
struct CheckedPrelude {
  std::size_t total = 0;
  std::size_t headers = 0;
  std::uint32_t crc = 0;
};

// The refusals of a prelude and of a message checksum, out of line: the
// checks every message passes stay small.
[[noreturn]] [[gnu::cold]] [[gnu::noinline]] void checksum_mismatch(const char* what,
                                                                    std::uint32_t expected,
                                                                    std::uint32_t actual) {
  malformed(std::string(what) + " checksum mismatch (expected " + hex32(expected) + ", computed " +
            hex32(actual) + ")");
}

[[noreturn]] [[gnu::cold]] [[gnu::noinline]] void bad_lengths(std::uint64_t total,
                                                              std::uint64_t headers,
                                                              std::size_t max_message_bytes) {
  if (total < EventStreamDecoder::kMinMessageBytes || total > max_message_bytes)
    malformed("total length " + std::to_string(total) + " outside " +
              std::to_string(EventStreamDecoder::kMinMessageBytes) + ".." +
              std::to_string(max_message_bytes));
  malformed("headers length " + std::to_string(headers) + " exceeds the message");
}

// Checks the prelude of `bytes` (at least 12 bytes). Inlined where it is
// called, as every message passes it.
[[gnu::always_inline]] inline CheckedPrelude checked_prelude(std::string_view bytes,
                                                             std::size_t max_message_bytes) {
  const std::uint64_t total = read_be32(bytes, 0);
  const std::uint64_t headers = read_be32(bytes, 4);
  const std::uint32_t expected = read_be32(bytes, 8);
  const auto actual = crc32_of_8_bytes(bytes.data());
  if (expected != actual) [[unlikely]]
    checksum_mismatch("prelude", expected, actual);
  if (total < EventStreamDecoder::kMinMessageBytes || total > max_message_bytes ||
      headers > total - EventStreamDecoder::kMinMessageBytes) [[unlikely]]
    bad_lengths(total, headers, max_message_bytes);
  return {static_cast<std::size_t>(total), static_cast<std::size_t>(headers), actual};
}

// One header of a headers block as it stands on the wire: its value is
// either a number (bool, integer and timestamp types) or a view of its bytes.
struct RawHeader {
  std::string_view name;
  HeaderType type = HeaderType::kString;
  std::int64_t number = 0;
  std::string_view bytes;
};

// Out of line, so that the checks of every header stay small.
[[noreturn]] [[gnu::cold]] [[gnu::noinline]] void header_runs_past(const char* what) {
  malformed(std::string("header ") + what + " runs past the headers block");
}

// The big-endian number of `size` bytes at `at`.
std::uint64_t read_be(const char* at, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i)
    value = (value << 8) | static_cast<unsigned char>(at[i]);
  return value;
}

// Reads the header at `at` (before `end`, the block's end) into `header`,
// checking each part fits the block and the type is known. Returns where
// the next header starts.
[[gnu::noinline]] const char* read_header(const char* at, const char* end, RawHeader& header) {
  auto need = [&](std::size_t size, const char* what) {
    if (static_cast<std::size_t>(end - at) < size) [[unlikely]]
      header_runs_past(what);
  };
  const std::size_t name_size = static_cast<unsigned char>(*at++);
  if (name_size == 0)
    malformed("empty header name");
  need(name_size, "name");
  header.name = {at, name_size};
  at += name_size;
  need(1, "type");
  const auto type = static_cast<unsigned char>(*at++);
  if (type > static_cast<unsigned char>(HeaderType::kUuid))
    malformed("header '" + std::string(header.name) + "' has unknown type " + std::to_string(type));
  header.type = static_cast<HeaderType>(type);
  auto integer = [&](std::size_t size) {
    need(size, "value");
    const auto raw = read_be(at, size);
    at += size;
    // Sign-extend from the value's own width.
    const unsigned shift = static_cast<unsigned>(64 - 8 * size);
    return static_cast<std::int64_t>(raw << shift) >> shift;
  };
  auto bytes = [&](std::size_t size) {
    need(size, "value");
    header.bytes = {at, size};
    at += size;
  };
  switch (header.type) {
    case HeaderType::kBoolTrue:
      header.number = 1;
      break;
    case HeaderType::kBoolFalse:
      break;
    case HeaderType::kByte:
      header.number = integer(1);
      break;
    case HeaderType::kShort:
      header.number = integer(2);
      break;
    case HeaderType::kInt:
      header.number = integer(4);
      break;
    case HeaderType::kLong:
    case HeaderType::kTimestamp:
      header.number = integer(8);
      break;
    case HeaderType::kByteArray:
    case HeaderType::kString: {
      need(2, "value length");
      const auto size = static_cast<std::size_t>(read_be(at, 2));
      at += 2;
      bytes(size);
      break;
    }
    case HeaderType::kUuid:
      bytes(16);
      break;
  }
  return at;
}

// Walks the headers of `block`, checking each as `read_header` does, and
// hands each to `visit(const RawHeader&)`. A string header whose name, type
// and value length lie in the block (every header a service sends) is read
// here with one check for all three; any other goes to `read_header`.
template <typename Visit>
void walk_headers(std::string_view block, Visit&& visit) {
  const char* at = block.data();
  const char* const end = at + block.size();
  while (at != end) {
    const std::size_t name_size = static_cast<unsigned char>(at[0]);
    // The name's length byte, the name, the type and the value's length.
    const std::size_t head = name_size + 4;
    if (name_size != 0 && static_cast<std::size_t>(end - at) >= head &&
        at[name_size + 1] == static_cast<char>(HeaderType::kString)) [[likely]] {
      const std::string_view name(at + 1, name_size);
      const auto* length = reinterpret_cast<const unsigned char*>(at + name_size + 2);
      const std::size_t size = (std::size_t{length[0]} << 8) | length[1];
      at += head;
      if (static_cast<std::size_t>(end - at) < size) [[unlikely]]
        header_runs_past("value");
      visit(RawHeader{name, HeaderType::kString, 0, {at, size}});
      at += size;
    } else {
      RawHeader header;
      at = read_header(at, end, header);
      visit(header);
    }
  }
}

std::vector<EventStreamHeader> parse_headers(std::string_view block) {
  std::vector<EventStreamHeader> headers;
  // A service message has three headers; the room saves growing the list
  // on each of them.
  headers.reserve(4);
  walk_headers(block, [&headers](const RawHeader& raw) {
    EventStreamHeader header;
    header.name = std::string(raw.name);
    header.type = raw.type;
    switch (raw.type) {
      case HeaderType::kBoolTrue:
      case HeaderType::kBoolFalse:
        header.value = raw.type == HeaderType::kBoolTrue;
        break;
      case HeaderType::kByteArray:
      case HeaderType::kString:
      case HeaderType::kUuid:
        header.value = std::string(raw.bytes);
        break;
      default:
        header.value = raw.number;
        break;
    }
    headers.push_back(std::move(header));
  });
  return headers;
}

// Notes the value of the first header of a name when it is a string.
void take_first(const RawHeader& header, bool& seen, std::optional<std::string_view>& value) {
  if (seen)
    return;
  seen = true;
  if (header.type == HeaderType::kString)
    value = header.bytes;
}

// Checks the message checksum of `bytes` (exactly the message its checked
// prelude declares), going on from the prelude's own checksum, and every
// header; reads the two headers each reader asks for on the way. Written
// into `view`, which the decoder hands out as it stands.
void check_message(std::string_view bytes, const CheckedPrelude& prelude, EventStreamView& view) {
  const std::size_t total = prelude.total;
  const std::uint32_t expected = read_be32(bytes, total - kCrcBytes);
  const auto actual = crc32_update(prelude.crc, {bytes.data() + 8, total - kCrcBytes - 8});
  if (expected != actual) [[unlikely]]
    checksum_mismatch("message", expected, actual);
  // The prelude's lengths are checked: the parts lie within `bytes`.
  const std::size_t payload_start = kPreludeBytes + prelude.headers;
  view.bytes = bytes;
  view.headers_block = {bytes.data() + kPreludeBytes, prelude.headers};
  view.payload = {bytes.data() + payload_start, total - kCrcBytes - payload_start};
  bool message_type_seen = false;
  bool event_type_seen = false;
  walk_headers(view.headers_block, [&](const RawHeader& header) {
    if (header.name == ":message-type")
      take_first(header, message_type_seen, view.message_type);
    else if (header.name == ":event-type")
      take_first(header, event_type_seen, view.event_type);
  });
}

// The checked prelude of the message `pending` starts with, once it is
// here; a bad one leaves the decoder `failed`.
std::optional<CheckedPrelude> pending_prelude(std::string_view pending,
                                              std::size_t max_message_bytes, bool& failed) {
  if (pending.size() < kPreludeBytes)
    return std::nullopt;
  try {
    return checked_prelude(pending, max_message_bytes);
  } catch (...) {
    failed = true;
    throw;
  }
}

}  // namespace

// A view's headers have been checked already, so this copies them out
// without raising.
EventStreamMessage message_of(const EventStreamView& view) {
  EventStreamMessage message;
  message.headers = parse_headers(view.headers_block);
  message.payload = std::string(view.payload);
  return message;
}

const EventStreamHeader* EventStreamMessage::header(std::string_view name) const {
  for (const auto& entry : headers)
    if (entry.name == name)
      return &entry;
  return nullptr;
}

EventStreamHeader* EventStreamMessage::header(std::string_view name) {
  return const_cast<EventStreamHeader*>(std::as_const(*this).header(name));
}

std::optional<std::string> EventStreamMessage::string_header(std::string_view name) const {
  const auto* found = header(name);
  if (found == nullptr || found->type != HeaderType::kString)
    return std::nullopt;
  return std::get<std::string>(found->value);
}

std::string encode_message(const EventStreamMessage& message) {
  std::string headers;
  auto put = [](std::string& out, std::uint64_t value, std::size_t size) {
    for (std::size_t i = size; i-- > 0;)
      out += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  for (const auto& header : message.headers) {
    if (header.name.empty() || header.name.size() > 255)
      throw std::length_error("event stream header name must have 1 to 255 bytes");
    headers += static_cast<char>(header.name.size());
    headers += header.name;
    headers += static_cast<char>(header.type);
    switch (header.type) {
      case HeaderType::kBoolTrue:
      case HeaderType::kBoolFalse:
        break;
      case HeaderType::kByte:
        put(headers, static_cast<std::uint64_t>(std::get<std::int64_t>(header.value)), 1);
        break;
      case HeaderType::kShort:
        put(headers, static_cast<std::uint64_t>(std::get<std::int64_t>(header.value)), 2);
        break;
      case HeaderType::kInt:
        put(headers, static_cast<std::uint64_t>(std::get<std::int64_t>(header.value)), 4);
        break;
      case HeaderType::kLong:
      case HeaderType::kTimestamp:
        put(headers, static_cast<std::uint64_t>(std::get<std::int64_t>(header.value)), 8);
        break;
      case HeaderType::kByteArray:
      case HeaderType::kString: {
        const auto& value = std::get<std::string>(header.value);
        if (value.size() > 0xffff)
          throw std::length_error("event stream header value longer than 65535 bytes");
        put(headers, value.size(), 2);
        headers += value;
        break;
      }
      case HeaderType::kUuid: {
        const auto& value = std::get<std::string>(header.value);
        if (value.size() != 16)
          throw std::length_error("event stream uuid header must have 16 bytes");
        headers += value;
        break;
      }
    }
  }
  const std::uint64_t total =
      EventStreamDecoder::kMinMessageBytes + headers.size() + message.payload.size();
  if (total > 0xffffffffu)
    throw std::length_error("event stream message longer than 4 GiB");
  std::string out;
  out.reserve(total);
  put(out, total, 4);
  put(out, headers.size(), 4);
  put(out, crc32_update(0, out), 4);
  out += headers;
  out += message.payload;
  put(out, crc32_update(0, out), 4);
  return out;
}

EventStreamMessage decode_message(std::string_view bytes, std::size_t max_message_bytes) {
  return message_of(EventStreamView::of(bytes, max_message_bytes));
}

EventStreamView EventStreamView::of(std::string_view bytes, std::size_t max_message_bytes) {
  if (bytes.size() < kPreludeBytes)
    malformed("message of " + std::to_string(bytes.size()) + " bytes is shorter than a prelude");
  const CheckedPrelude prelude = checked_prelude(bytes, max_message_bytes);
  if (prelude.total != bytes.size())
    malformed("total length " + std::to_string(prelude.total) + " but " +
              std::to_string(bytes.size()) + " bytes given");
  EventStreamView view;
  check_message(bytes, prelude, view);
  return view;
}

std::optional<std::string_view> EventStreamView::string_header(std::string_view name) const {
  std::optional<std::string_view> found;
  bool seen = false;
  walk_headers(headers_block, [&](const RawHeader& header) {
    if (header.name == name)
      take_first(header, seen, found);
  });
  return found;
}

EventStreamDecoder::EventStreamDecoder(std::size_t max_message_bytes)
    : max_message_bytes_(max_message_bytes) {}

void EventStreamDecoder::fail(std::string message) {
  failed_ = true;
  malformed(std::move(message));
}

void EventStreamDecoder::compact() {
  // Drop what was handed out before growing, so the buffer holds at most one
  // message and the chunk that completes it.
  buffer_.erase(0, offset_);
  offset_ = 0;
}

void EventStreamDecoder::hold(std::string_view bytes) {
  static_assert(kViewPadding == simdjson::SIMDJSON_PADDING);
  append_padded(buffer_, bytes);
}

void EventStreamDecoder::feed(std::string_view bytes) {
  if (failed_)
    fail("the stream already failed");
  compact();
  // Bytes lent before come first; they are still valid until handed back.
  hold(lent_);
  lent_ = {};
  // Check a prelude as soon as it is whole, so an oversized length is refused
  // before its bytes are held.
  const std::size_t before = held_bytes();
  if (before < kPreludeBytes && before + bytes.size() >= kPreludeBytes) {
    const auto head = std::min(bytes.size(), kPreludeBytes - before);
    hold(bytes.substr(0, head));
    bytes.remove_prefix(head);
    pending_prelude(std::string_view(buffer_).substr(offset_), max_message_bytes_, failed_);
  }
  hold(bytes);
}

void EventStreamDecoder::lend(std::string_view bytes, std::size_t padding) {
  if (failed_)
    fail("the stream already failed");
  compact();
  hold(lent_);
  lent_ = bytes;
  lent_padding_ = padding;
}

std::optional<EventStreamMessage> EventStreamDecoder::next() {
  auto view = next_view();
  if (!view)
    return std::nullopt;
  return message_of(*view);
}

std::optional<EventStreamView> EventStreamDecoder::next_view() {
  if (failed_)
    fail("the stream already failed");
  try {
    return buffer_.size() > offset_ ? next_held() : next_lent();
  } catch (...) {
    failed_ = true;
    throw;
  }
}

// A message begun in the buffer: completed from the lent bytes, as far as
// they reach, and read there.
std::optional<EventStreamView> EventStreamDecoder::next_held() {
  auto take = [this](std::size_t size) {
    const std::string_view taken = lent_.substr(0, size);
    hold(taken);
    lent_.remove_prefix(taken.size());
  };
  if (held_bytes() < kPreludeBytes)
    take(kPreludeBytes - held_bytes());
  const auto prelude =
      pending_prelude(std::string_view(buffer_).substr(offset_), max_message_bytes_, failed_);
  if (!prelude)
    return std::nullopt;
  if (held_bytes() < prelude->total)
    take(prelude->total - held_bytes());
  if (held_bytes() < prelude->total)
    return std::nullopt;
  std::optional<EventStreamView> view(std::in_place);
  check_message(std::string_view(buffer_).substr(offset_, prelude->total), *prelude, *view);
  offset_ += prelude->total;
  return view;
}

// A message read where the lent bytes hold it, when they hold it whole and
// the padding past its payload; otherwise it goes to the buffer.
std::optional<EventStreamView> EventStreamDecoder::next_lent() {
  if (lent_.size() >= kPreludeBytes) {
    const CheckedPrelude prelude = checked_prelude(lent_, max_message_bytes_);
    if (lent_.size() >= prelude.total) {
      // Past the payload come its checksum, the bytes after the message and
      // the padding the lender vouched for.
      const std::size_t slack = lent_.size() - prelude.total + kCrcBytes + lent_padding_;
      if (slack >= kViewPadding) {
        std::optional<EventStreamView> view(std::in_place);
        check_message(lent_.substr(0, prelude.total), prelude, *view);
        lent_.remove_prefix(prelude.total);
        return view;
      }
    }
  }
  if (lent_.empty())
    return std::nullopt;
  // What is left would not hold past the lender's next read: it is kept.
  compact();
  hold(lent_);
  lent_ = {};
  return next_held();
}

void EventStreamDecoder::finish() {
  if (failed_)
    fail("the stream already failed");
  if (pending_bytes() != 0)
    fail("the stream ended inside a message (" + std::to_string(pending_bytes()) +
         " bytes left over)");
}

}  // namespace platform::aws
