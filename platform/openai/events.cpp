#include "platform/openai/events.hpp"

#include <simdjson.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/http/sse.hpp"
#include "platform/json_reader.hpp"
#include "platform/json_scanner.hpp"
#include "platform/ondemand_reader.hpp"
#include "platform/openai/done_marker.hpp"
#include "platform/openai/errors.hpp"
#include "platform/padded_json.hpp"

namespace platform::openai {

namespace {

// The events a stream sends once per token.
constexpr std::string_view kPerTokenTypes[] = {
    "response.output_text.delta",
    "response.reasoning_summary_text.delta",
    "response.reasoning_text.delta",
    "response.refusal.delta",
    "response.function_call_arguments.delta",
    "response.code_interpreter_call_code.delta",
    "response.custom_tool_call_input.delta",
    "response.mcp_call_arguments.delta",
    "response.audio.delta",
    "response.audio.transcript.delta",
};
constexpr std::size_t kPerTokenCount = std::size(kPerTokenTypes);

// The shared copy of each, which an event's `type()` returns.
const std::string* per_token_copies() {
  static const auto copies = [] {
    std::array<std::string, kPerTokenCount> made;
    for (std::size_t i = 0; i < kPerTokenCount; ++i) {
      made[i] = std::string(kPerTokenTypes[i]);
    }
    return made;
  }();
  return copies.data();
}

const std::string* known_type(std::string_view type) {
  // Unrolled, so that each compare is of a known size and needs no call.
#pragma GCC unroll 16
  for (std::size_t i = 0; i < kPerTokenCount; ++i) {
    if (type == kPerTokenTypes[i]) {
      return per_token_copies() + i;
    }
  }
  return nullptr;
}

}  // namespace

ServerEvent::ServerEvent(std::string_view type, std::optional<std::string> delta, std::string data)
    : known_type_(known_type(type)),
      type_(known_type_ ? std::string() : std::string(type)),
      has_delta_(delta.has_value()),
      delta_(std::move(delta).value_or(std::string())),
      data_(std::move(data)) {}

void ServerEvent::reset(std::string_view type, std::string* delta, std::string& data,
                        const std::string* shared) {
  known_type_ = shared != nullptr ? shared : known_type(type);
  if (known_type_ != nullptr) {
    type_.clear();
  } else {
    type_.assign(type);
  }
  has_delta_ = delta != nullptr;
  if (has_delta_) {
    delta_.owned().swap(*delta);
  }
  data_.owned().swap(data);
  parsed_.reset();
}

void ServerEvent::lend(const std::string& type, std::optional<std::string_view> delta,
                       std::string_view data) {
  known_type_ = &type;
  has_delta_ = delta.has_value();
  delta_.lend(delta.value_or(std::string_view()));
  data_.lend(data);
  parsed_.reset();
}

const morv_core::Json& ServerEvent::json() const {
  if (!parsed_) {
    parsed_ = std::make_shared<const morv_core::Json>(read_json(data_view()));
  }
  return *parsed_;
}

namespace {

namespace ondemand = simdjson::ondemand;

[[noreturn]] void raise_malformed(simdjson::error_code error) {
  throw morv_core::JSONDecodeError(std::string("Malformed server event: ") +
                                   simdjson::error_message(error));
}

// A member read for the event itself: its text when it is a string, none
// (the value checked as any other) otherwise.
std::optional<std::string_view> string_member(ondemand::value value) {
  if (value.type().value() == ondemand::json_type::string) {
    return value.get_string().value();
  }
  check_value(value);
  return std::nullopt;
}

// What a reader takes from an event: views into its text, the reader's
// buffers or the shared types, which hold until the next event.
struct EventFields {
  std::optional<std::string_view> type;
  // The shared copy of a per-token type, as the scanner found it.
  const std::string* known = nullptr;
  std::optional<std::string_view> delta;
  bool has_error = false;
};

// Reads the few members every event needs without building a JSON tree; the
// parser and its padded buffer are reused across the events of one stream.
class EventReader {
 public:
  // Sets `out` to the event `data` holds. An event `out` holds already takes
  // the new one into its storage, and `data` gets the storage of its text.
  void read(std::string& data, std::optional<ServerEvent>& out) {
    EventFields fields;
    if (!read_scanned(data, fields)) {
      fields = {};
      read_parsed(data, fields);
    }
    settle(fields, data, out);
  }

  // As `read`, for text read where it lies, followed by the byte that ends
  // its line (http/sse.hpp): a per-token event the scanner vouches for
  // views `data` and the reader's buffers (`ServerEvent::lend`), so `data`
  // stays unchanged, and the reader unused, until the event is reset. Any
  // other event is copied into `storage` first, and read as by `read`.
  void read_in_place(std::string_view data, std::string& storage, std::optional<ServerEvent>& out) {
    EventFields fields;
    if (!read_scanned(data, fields)) {
      storage.assign(data);
      fields = {};
      read_parsed(storage, fields);
    } else if (fields.known != nullptr && !fields.has_error) {
      if (!out) {
        out.emplace(std::string_view(), std::nullopt, std::string());
      }
      out->lend(*fields.known, fields.delta, data);
      return;
    } else {
      // A delta that views `data` is copied by `settle`, while it holds.
      storage.assign(data);
    }
    settle(fields, storage, out);
  }

 private:
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // The common case: a plain event the scanner vouches for, read where it
  // lies, without a parse. A repeated member counts by its last value.
  // `delta` views `data` where the text has no escape, `delta_` otherwise.
  bool read_scanned(std::string_view data, EventFields& fields) {
    const bool read =
        scanner_.scan_object(data, [&](std::string_view key, const ScannedValue& value) {
          if (key == "type") {
            fields.type = kept(value, type_);
          } else if (key == "delta") {
            fields.delta = kept(value, delta_);
          } else if (key == "error") {
            fields.has_error = value.kind != ScannedValue::Kind::kNull;
          }
        });
    // A per-token type is the shared copy's, with nothing to copy.
    if (read && fields.type && (fields.known = known_type(*fields.type)) != nullptr) {
      fields.type = *fields.known;
    }
    return read;
  }

  // A member's text, when it is a string, where it holds past the next
  // member: in the scanned text, or else copied into `storage` (the
  // scanner's own buffer is reused member by member).
  static std::optional<std::string_view> kept(const ScannedValue& value, std::string& storage) {
    if (value.kind != ScannedValue::Kind::kString) {
      return std::nullopt;
    }
    if (value.text_in_place()) {
      return value.text;
    }
    storage.assign(value.text);
    return storage;
  }

  // Whatever the scanner declines: the walk, in the order `parse_json`
  // checks (its depth and a NUL first, then the text).
  void read_parsed(const std::string& data, EventFields& fields) {
    morv_core::check_json_text(data);
    std::string_view text = padded_json(data, buffer_);
    if (text.starts_with(kByteOrderMark)) {
      text.remove_prefix(kByteOrderMark.size());  // the full parser skips it too
    }
    try {
      ondemand::document document = iterate_in_place(parser_, text);
      ondemand::object object = document.get_object();
      for (auto field : object) {
        switch (checked_key_index<"type", "delta", "error">(field)) {
          case 0:
            fields.type = string_member(field.value());
            break;
          case 1:
            fields.delta = string_member(field.value());
            break;
          case 2: {
            ondemand::value value = field.value();
            fields.has_error = value.type().value() != ondemand::json_type::null;
            check_value(value);
            break;
          }
          default:
            check_value(field.value());
            break;
        }
      }
      check_nothing_after(document);
    } catch (const simdjson::simdjson_error& error) {
      raise_malformed(error.error());
    }
  }

  // Makes `out` the event of `fields`, owning `data`'s storage.
  void settle(const EventFields& fields, std::string& data, std::optional<ServerEvent>& out) {
    const auto& delta = fields.delta;
    if (delta && delta->data() != delta_.data()) {
      delta_.assign(*delta);
    }
    // The type may view `data`: it is taken before `data` is.
    if (!out) {
      out.emplace(std::string_view(), std::nullopt, std::string());
    }
    out->reset(fields.type.value_or(std::string_view()), delta ? &delta_ : nullptr, data,
               fields.known);
    if (fields.has_error) {
      throw stream_error(out->json()["error"]);
    }
  }

  JsonScanner scanner_;
  std::string type_;
  // The last "delta" text read; its storage and the events' trade places.
  std::string delta_;
  ondemand::parser parser_;
  std::string buffer_;
};

}  // namespace

ServerEvent parse_server_event(std::string data) {
  std::optional<ServerEvent> event;
  EventReader().read(data, event);
  return std::move(*event);
}

// The stream reads each event where its SSE event lies.
static_assert(http::kSseDataPadding >= kJsonPadding);

struct EventStream::State {
  // An event's type is read from its data; the SSE field repeats it.
  explicit State(http::ByteStream body) : sse(std::move(body)) { sse.skip_event_names(); }

  // What one SSE event yields: a server event, or nothing for one without
  // data and for "[DONE]", which ends the stream.
  std::optional<ServerEvent> take(const http::SseEventView& event) {
    // Read where it is returned: one object for every return, with no move.
    std::optional<ServerEvent> taken;
    if (holds_value(*this, event)) {
      text.assign(event.data);
      reader.read(text, taken);
    }
    return taken;
  }
  // As `take`, into the event the stream keeps: the event's storage and the
  // SSE buffer's trade places instead of being allocated anew.
  const ServerEvent* take_in_place(const http::SseEventView& event) {
    if (!holds_value(*this, event)) {
      return nullptr;
    }
    // A per-token event views the SSE buffers until the next call on the
    // stream; another keeps a copy, in storage that it and this trade, so
    // that neither allocates once both have grown.
    reader.read_in_place(event.data, text, current);
    return &*current;
  }
  void end() {}
  [[noreturn]] void read_failed(const RawProviderError& error) {
    throw from_transport_error(error);
  }

  http::SseStream sse;
  EventReader reader;
  std::string text;
  std::optional<ServerEvent> current;
  bool done = false;
};

EventStream::EventStream(http::ByteStream body)
    : PullStream(std::make_unique<State>(std::move(body))) {}

}  // namespace platform::openai
