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
      delta_(std::move(delta)),
      data_(std::move(data)) {}

ServerEvent::ServerEvent(const ServerEvent& other)
    : known_type_(other.known_type_),
      // A known type is read through `known_type_`; `type_` may hold an
      // earlier event's.
      type_(other.known_type_ ? std::string() : other.type_),
      parsed_(other.parsed_) {
  if (const auto delta = other.delta_view()) {
    delta_.emplace(*delta);
  }
  data_.assign(other.data_view());
}

ServerEvent& ServerEvent::operator=(const ServerEvent& other) {
  if (this != &other) {
    *this = ServerEvent(other);
  }
  return *this;
}

const std::optional<std::string>& ServerEvent::delta() const {
  if (lent_) {
    keep();
  }
  return delta_;
}

const std::string& ServerEvent::data() const {
  if (lent_) {
    keep();
  }
  return data_;
}

void ServerEvent::keep() const {
  if (kept_) {
    return;
  }
  if (lent_delta_) {
    delta_.emplace(*lent_delta_);
  } else {
    delta_.reset();
  }
  data_.assign(lent_data_);
  kept_ = true;
}

void ServerEvent::reset(std::string_view type, std::string* delta, std::string& data,
                        const std::string* shared) {
  known_type_ = shared != nullptr ? shared : known_type(type);
  if (known_type_ != nullptr) {
    type_.clear();
  } else {
    type_.assign(type);
  }
  if (delta == nullptr) {
    delta_.reset();
  } else if (delta_) {
    delta_->swap(*delta);
  } else {
    delta_.emplace(std::move(*delta));
  }
  data_.swap(data);
  lent_ = false;
  kept_ = false;
  parsed_.reset();
}

void ServerEvent::lend(const std::string& type, std::optional<std::string_view> delta,
                       std::string_view data) {
  known_type_ = &type;
  lent_ = true;
  kept_ = false;
  lent_delta_ = delta;
  lent_data_ = data;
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

void check(simdjson::error_code error) {
  if (error != simdjson::SUCCESS) {
    raise_malformed(error);
  }
}

// Calls `visit(key, value)` for each member of `object`, keys unescaped.
template <typename Visit>
void for_each_member(ondemand::object object, Visit visit) {
  for (auto member : object) {
    ondemand::field field;
    check(std::move(member).get(field));
    std::string_view key;
    check(field.unescaped_key().get(key));
    visit(key, field.value());
  }
}

// On-demand parsing checks only the values it reads, so the reader reads
// every value: an event is accepted exactly when `morv_core::parse_json`
// accepts its text, and `json()` cannot fail later on what was let through
// (`1e400`, `tru`, a lone surrogate). The depth was bounded before, so the
// recursion is too.
void validate(ondemand::value value) {
  ondemand::json_type type;
  check(value.type().get(type));
  switch (type) {
    case ondemand::json_type::object: {
      ondemand::object object;
      check(value.get_object().get(object));
      for_each_member(object, [](std::string_view, ondemand::value member) { validate(member); });
      break;
    }
    case ondemand::json_type::array: {
      ondemand::array array;
      check(value.get_array().get(array));
      for (auto element : array) {
        ondemand::value item;
        check(std::move(element).get(item));
        validate(item);
      }
      break;
    }
    case ondemand::json_type::string: {
      std::string_view text;
      check(value.get_string().get(text));
      break;
    }
    case ondemand::json_type::number: {
      // As the full parser reads every number that is no 64-bit integer:
      // a double, so `1e400` fails and a 30-digit integer does not.
      double number = 0;
      check(value.get_double().get(number));
      break;
    }
    case ondemand::json_type::boolean: {
      bool flag = false;
      check(value.get_bool().get(flag));
      break;
    }
    case ondemand::json_type::null: {
      bool is_null = false;
      check(value.is_null().get(is_null));
      if (!is_null) {
        raise_malformed(simdjson::N_ATOM_ERROR);  // "nul", "nullx"
      }
      break;
    }
  }
}

// A member read for the event itself: kept when it is a string, validated
// like any other value otherwise.
std::optional<std::string_view> string_member(ondemand::value value) {
  ondemand::json_type type;
  check(value.type().get(type));
  if (type != ondemand::json_type::string) {
    validate(value);
    return std::nullopt;
  }
  std::string_view text;
  check(value.get_string().get(text));
  return text;
}

// What a reader takes from an event: views into its text, the reader's
// buffers or the shared types, which hold until the next event.
struct EventFields {
  std::string_view type;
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
      read_parsed(data, fields.type, fields.delta, fields.has_error);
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
      read_parsed(storage, fields.type, fields.delta, fields.has_error);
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
  // Deltas and most other events are a few hundred bytes; larger ones take
  // the walk, so the whole-document buffers stay small.
  static constexpr std::size_t kMaxWholeEvent = 4096;
  // The common case: a plain event the scanner vouches for, read where it
  // lies, without a parse. Repeated members end as in the parsers below.
  // `delta` views `data` where the text has no escape, `delta_` otherwise.
  bool read_scanned(std::string_view data, EventFields& fields) {
    return scanner_.scan_object(data, [&](std::string_view key, const ScannedValue& value) {
      if (key == "type") {
        // Kept apart: the scanner's text holds only until the next member,
        // and the event's own text moves into the event. A per-token type
        // is the shared copy's, with nothing to copy.
        if (value.kind == ScannedValue::Kind::kString) {
          fields.known = known_type(value.text);
          if (fields.known != nullptr) {
            fields.type = *fields.known;
          } else {
            type_.assign(value.text);
            fields.type = type_;
          }
        }
      } else if (key == "delta") {
        if (value.kind == ScannedValue::Kind::kString) {
          if (value.text_in_place()) {
            fields.delta = value.text;
          } else {
            delta_.assign(value.text);
            fields.delta = delta_;
          }
        }
      } else if (key == "error") {
        fields.has_error = value.kind != ScannedValue::Kind::kNull;
      }
    });
  }

  // Whatever the scanner declines: the whole-document parser, then the walk,
  // whose verdict is the one reported.
  void read_parsed(const std::string& data, std::string_view& type,
                   std::optional<std::string_view>& delta, bool& has_error) {
    std::string_view text = padded_json(data, buffer_);
    if (text.starts_with(kByteOrderMark)) {
      text.remove_prefix(kByteOrderMark.size());  // the full parser skips it too
    }
    // The whole-document parser bounds the depth below the limit itself, so
    // the scan of every byte runs only for text it declines, and before the
    // walk, in the order `parse_json` checks.
    if (text.find('\0') != std::string_view::npos || !read_whole(text, type, delta, has_error)) {
      morv_core::check_json_text(data);
      read_member_by_member(text, type, delta, has_error);
    }
  }

  // The whole-document parser runs the machine's fastest kernel and checks
  // every value, where the walk below runs the portable one. Every text it
  // accepts `morv_core::parse_json` accepts too; whatever it refuses goes to
  // the walk, whose error is the one reported.
  bool read_whole(std::string_view text, std::string_view& type,
                  std::optional<std::string_view>& delta, bool& has_error) {
    if (text.size() > kMaxWholeEvent) {
      return false;
    }
    // Reused by the events of every stream on this thread; only this
    // synchronous call touches it. simdjson refuses a scalar at its own
    // limit, so at the depth limit it declines and the walk decides.
    thread_local simdjson::dom::parser whole(kMaxWholeEvent);
    thread_local const bool ready =
        whole.allocate(kMaxWholeEvent, morv_core::kMaxJsonDepth) == simdjson::SUCCESS;
    if (!ready) {
      return false;
    }
    simdjson::dom::element root;
    simdjson::dom::object object;
    if (whole.parse(text.data(), text.size(), false).get(root) != simdjson::SUCCESS ||
        root.get_object().get(object) != simdjson::SUCCESS) {
      return false;
    }
    // Repeated members end as the walk leaves them: the last string wins.
    for (auto field : object) {
      std::string_view text;
      if (field.key == "type") {
        if (field.value.get_string().get(text) == simdjson::SUCCESS) {
          type = text;
        }
      } else if (field.key == "delta") {
        if (field.value.get_string().get(text) == simdjson::SUCCESS) {
          delta = text;
        }
      } else if (field.key == "error") {
        has_error = !field.value.is_null();
      }
    }
    return true;
  }

  void read_member_by_member(std::string_view text, std::string_view& type,
                             std::optional<std::string_view>& delta, bool& has_error) {
    ondemand::document document;
    check(parser_.iterate(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING)
              .get(document));
    ondemand::object object;
    check(document.get_object().get(object));
    for_each_member(object, [&](std::string_view key, ondemand::value value) {
      if (key == "type") {
        if (auto text = string_member(value)) {
          type = *text;
        }
      } else if (key == "delta") {
        if (auto text = string_member(value)) {
          delta = *text;
        }
      } else if (key == "error") {
        ondemand::json_type kind;
        check(value.type().get(kind));
        has_error = kind != ondemand::json_type::null;
        validate(value);
      } else {
        validate(value);
      }
    });
    const char* rest = nullptr;
    if (document.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) {
      raise_malformed(simdjson::TRAILING_CONTENT);
    }
  }

  // Makes `out` the event of `fields`, owning `data`'s storage.
  void settle(const EventFields& fields, std::string& data, std::optional<ServerEvent>& out) {
    const auto& delta = fields.delta;
    if (delta && delta->data() != delta_.data()) {
      delta_.assign(*delta);
    }
    if (out) {
      out->reset(fields.type, delta ? &delta_ : nullptr, data, fields.known);
    } else if (fields.known != nullptr) {
      // The type is known already: the event is built empty, with no
      // lookup, and takes the fields as a kept one would.
      out.emplace(std::string_view(), std::nullopt, std::string());
      out->reset(fields.type, delta ? &delta_ : nullptr, data, fields.known);
    } else {
      out.emplace(fields.type, delta ? std::optional<std::string>(std::move(delta_)) : std::nullopt,
                  std::move(data));
    }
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
