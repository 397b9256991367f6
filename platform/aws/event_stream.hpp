// Decoder for `application/vnd.amazon.eventstream` bodies.
//
// An event stream is a run of self-sized binary messages: a prelude (total
// length, headers length, CRC-32 of those 8 bytes), typed headers, a payload
// and a CRC-32 of everything before it. `EventStreamDecoder` takes the bytes
// as they arrive, cut anywhere, and hands out each message once it is whole
// and both checksums hold.
//
//   platform::aws::EventStreamDecoder decoder;
//   decoder.feed(chunk);
//   while (auto message = decoder.next())
//     if (message->message_type() == "event") handle(*message->event_type(), message->payload);
//   // ... feed and drain each later chunk the same way ...
//   decoder.finish();  // at the end of the body
//
// A reader whose chunks stay put until it reads again lends them instead
// (`lend`): whole messages are then read where they lie, and only a message
// cut between two chunks is copied, into the decoder's own buffer.
//
// A malformed message (a length out of range, a checksum mismatch, a header
// that runs past its block or has an unknown type) and a body that ends
// inside a message raise `platform::RawProviderError`
// ("httpx.RemoteProtocolError"). A declared length past the decoder's limit
// is refused as soon as its prelude arrives, before anything is buffered for
// it. After an error the decoder stays failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform::aws {

enum class HeaderType : std::uint8_t {
  kBoolTrue = 0,
  kBoolFalse = 1,
  kByte = 2,
  kShort = 3,
  kInt = 4,
  kLong = 5,
  kByteArray = 6,
  kString = 7,
  kTimestamp = 8,
  kUuid = 9,
};

struct EventStreamHeader {
  std::string name;
  HeaderType type = HeaderType::kString;
  // bool for the two boolean types; the number for byte, short, int, long
  // and timestamp (milliseconds since the epoch); the raw bytes for byte
  // array, string and uuid (16 bytes).
  std::variant<bool, std::int64_t, std::string> value;
};

struct EventStreamMessage {
  std::vector<EventStreamHeader> headers;
  std::string payload;

  // The first header of that name, if any.
  const EventStreamHeader* header(std::string_view name) const;
  EventStreamHeader* header(std::string_view name);
  // The value of a string header of that name; absent when there is none or
  // it has another type.
  std::optional<std::string> string_header(std::string_view name) const;

  // ":message-type" ("event", "exception" or "error").
  std::optional<std::string> message_type() const { return string_header(":message-type"); }
  std::optional<std::string> event_type() const { return string_header(":event-type"); }
  std::optional<std::string> exception_type() const { return string_header(":exception-type"); }
};

// A whole, checked message read in place: views into the bytes it was made
// from, valid as long as they are. Readers that want one or two headers and
// the payload take this rather than a decoded message, which copies each
// header out.
struct EventStreamView {
  // Checks `bytes` (exactly one message) as `decode_message` does, every
  // header included, and raises as it does.
  static EventStreamView of(std::string_view bytes, std::size_t max_message_bytes);

  // The value of the first header of that name when it is a string; absent
  // when there is none or it has another type (as `string_header` of a
  // decoded message).
  std::optional<std::string_view> string_header(std::string_view name) const;

  std::string_view bytes;  // the whole message
  std::string_view headers_block;
  std::string_view payload;
  // `string_header(":message-type")` and `string_header(":event-type")`,
  // read while the headers were checked.
  std::optional<std::string_view> message_type;
  std::optional<std::string_view> event_type;
};

class EventStreamDecoder {
 public:
  // The smallest message: prelude, prelude CRC and message CRC.
  static constexpr std::size_t kMinMessageBytes = 16;
  // The service's own limit on one message.
  static constexpr std::size_t kDefaultMaxMessageBytes = 24 * 1024 * 1024;

  explicit EventStreamDecoder(std::size_t max_message_bytes = kDefaultMaxMessageBytes);

  // The padding a view's payload is followed by: readable bytes a JSON
  // reader may read past a document (simdjson's SIMDJSON_PADDING).
  static constexpr std::size_t kViewPadding = 64;

  // Copies `bytes` in.
  void feed(std::string_view bytes);
  // As `feed`, without the copy: `bytes`, and `padding` readable bytes past
  // them, stay valid and unchanged until `next_view` or `next` gives no value
  // (what is left of them then, the start of a message, is copied in), or
  // until the next `feed` or `lend`.
  void lend(std::string_view bytes, std::size_t padding = 0);
  // The next whole message, or none until more bytes arrive.
  std::optional<EventStreamMessage> next();
  // The same message read in place, without copies: views into the bytes
  // lent or into the decoder's buffer. Its payload is followed by
  // `kViewPadding` readable bytes. The views hold until the next `feed` or
  // `lend`; with bytes lent, until the next call on the decoder.
  std::optional<EventStreamView> next_view();
  // Raises when the bytes fed so far end inside a message.
  void finish();
  // Bytes held or lent for a message not yet whole.
  std::size_t pending_bytes() const noexcept { return held_bytes() + lent_.size(); }

 private:
  [[noreturn]] void fail(std::string message);
  std::size_t held_bytes() const noexcept { return buffer_.size() - offset_; }
  void compact();
  // Appends `bytes` to the buffer, which keeps the views' padding.
  void hold(std::string_view bytes);
  std::optional<EventStreamView> next_held();
  std::optional<EventStreamView> next_lent();

  std::size_t max_message_bytes_;
  std::string buffer_;
  std::size_t offset_ = 0;
  std::string_view lent_;
  std::size_t lent_padding_ = 0;
  bool failed_ = false;
};

// The wire form of `message` (what a service sends; loopback servers and
// round trips use it). Throws std::length_error when a header name, a string
// or byte-array value, or the whole message does not fit its length field.
std::string encode_message(const EventStreamMessage& message);

// The message a checked view holds, its headers and payload copied out.
EventStreamMessage message_of(const EventStreamView& view);

// Decodes one whole message (exactly its bytes); raises as the decoder does.
EventStreamMessage decode_message(
    std::string_view bytes,
    std::size_t max_message_bytes = EventStreamDecoder::kDefaultMaxMessageBytes);

}  // namespace platform::aws
