#include "platform/anthropic/message_stream.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <map>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/errors.hpp"
#include "platform/anthropic/errors.hpp"
#include "platform/http/sse.hpp"
#include "platform/json_reader.hpp"
#include "platform/ondemand_reader.hpp"

namespace platform::anthropic {

namespace {

using morv_core::Json;
using Kind = MessageStreamEvent::Kind;
using DeltaKind = MessageStreamEvent::DeltaKind;

[[noreturn]] void malformed(const std::string& type, std::string_view what) {
  throw connection_error("Malformed " + (type.empty() ? std::string("stream") : type) +
                         " event: " + std::string(what) + ".");
}

// What one event says at its top level, read without building a JSON
// tree: its type and, for a delta, the few members the delta needs. The
// views point into the reader's buffers and hold until its next event.
// The kinds are told here, once, from the names as read, so that the
// stream and its readers switch on them rather than compare the names again.
struct RawEvent {
  std::string_view type;
  Kind kind = Kind::kOther;
  std::optional<std::size_t> index;
  bool has_delta = false;
  std::string_view delta_type;
  DeltaKind delta_kind = DeltaKind::kOther;
  std::string_view text;
  // The raw JSON of a citations delta's "citation" object, in the event's
  // data.
  std::optional<std::string_view> citation;
};

// The event types told apart, deltas first: they are nearly every event of a
// stream. Any other type is `Kind::kOther`.
struct EventRow {
  std::string_view name;
  Kind kind;
};
constexpr std::array<EventRow, 7> kEvents = {{
    {"content_block_delta", Kind::kContentBlockDelta},
    {"message_start", Kind::kMessageStart},
    {"content_block_start", Kind::kContentBlockStart},
    {"content_block_stop", Kind::kContentBlockStop},
    {"message_delta", Kind::kMessageDelta},
    {"message_stop", Kind::kMessageStop},
    {"error", Kind::kError},
}};

Kind kind_at(std::size_t row) {
  return row < kEvents.size() ? kEvents[row].kind : Kind::kOther;
}

// The delta types told apart, each with the member that holds its text (none
// for a citation's). Any other type is `DeltaKind::kOther`.
struct DeltaRow {
  std::string_view name;
  DeltaKind kind;
  std::string_view text;
};
constexpr std::array<DeltaRow, 5> kDeltas = {{
    {"text_delta", DeltaKind::kText, "text"},
    {"thinking_delta", DeltaKind::kThinking, "thinking"},
    {"input_json_delta", DeltaKind::kInputJson, "partial_json"},
    {"signature_delta", DeltaKind::kSignature, "signature"},
    {"citations_delta", DeltaKind::kCitations, {}},
}};
// The rows with a text member come first: `kTexts` of them.
constexpr std::size_t kTexts = [] {
  std::size_t count = 0;
  while (count < kDeltas.size() && !kDeltas[count].text.empty())
    ++count;
  return count;
}();
static_assert(std::none_of(kDeltas.begin() + kTexts, kDeltas.end(),
                           [](const DeltaRow& row) { return !row.text.empty(); }));

// Row `row`'s text member as a key to look for.
template <std::size_t row>
constexpr auto kTextKey = [] {
  constexpr std::string_view text = kDeltas[row].text;
  char chars[text.size() + 1] = {};
  std::copy_n(text.data(), text.size(), chars);
  return platform::KeyName<text.size() + 1>(chars);
}();

// A delta's members by their keys' index: its type, its citation, then the
// text members of `kDeltas`' rows, row by row, from `kFirstText` on.
constexpr std::size_t kFirstText = 2;
template <std::size_t... row>
std::size_t delta_member(simdjson::simdjson_result<simdjson::ondemand::field>& member,
                         std::index_sequence<row...>) {
  return platform::key_index<"type", "citation", kTextKey<row>...>(member);
}

class EventReader {
 public:
  // One pass over the top level; values other than these are skipped
  // unparsed. `text` is followed by the parser's padding, as an SSE event's
  // view is; the parser serves the whole stream. A member that cannot be
  // read raises "Malformed server event: " and simdjson's text for a string
  // that cannot be read (platform/ondemand_reader.hpp).
  RawEvent read_in_place(std::string_view text) {
    RawEvent event;
    try {
      auto document = platform::iterate_in_place(parser_, text);
      simdjson::ondemand::object object = document.get_object();
      for (auto field : object) {
        switch (platform::key_index<"type", "index", "delta">(field)) {
          case 0: {
            const auto row = platform::value_index<kEvents>(field.value(), event.type);
            if (!row)
              event.type = {};
            event.kind = row ? kind_at(*row) : Kind::kOther;
            break;
          }
          case 1: {
            std::uint64_t index = 0;
            event.index = field.value().get_uint64().get(index) == simdjson::SUCCESS
                              ? std::optional<std::size_t>(index)
                              : std::nullopt;
            break;
          }
          case 2: {
            // A repeated delta counts by its last value.
            simdjson::ondemand::object inner;
            event.has_delta = field.value().get_object().get(inner) == simdjson::SUCCESS;
            event.delta_type = {};
            event.delta_kind = DeltaKind::kOther;
            event.text = {};
            event.citation.reset();
            if (event.has_delta)
              read_delta_members(inner, event);
            break;
          }
          default:
            break;
        }
      }
      platform::check_nothing_after(document.value());
    } catch (const simdjson::simdjson_error& error) {
      throw morv_core::JSONDecodeError(std::string("Malformed server event: ") + error.what());
    }
    // A text read, even an empty one, lies in the parser's buffer.
    if (event.text.data() == nullptr && event.has_delta) {
      check_text_sent(event);
    }
    return event;
  }

 private:
  // Raises for a delta of a type that carries a text, without it.
  static void check_text_sent(const RawEvent& event) {
    for (std::size_t row = 0; row < kTexts; ++row) {
      if (kDeltas[row].kind == event.delta_kind) {
        malformed("content_block_delta", "its " + std::string(event.delta_type) + " has no text '" +
                                             std::string(kDeltas[row].text) + "'");
      }
    }
  }

  // Members come in any order, so the texts are kept until the delta's type
  // says which one counts; the type check waits for the event's type. Each
  // member counts by its last value, a repeated delta by the last one;
  // members of other names are passed over unread.
  static void read_delta_members(simdjson::ondemand::object& inner, RawEvent& event) {
    std::array<std::optional<std::string_view>, kTexts> texts;
    std::optional<std::size_t> row;
    for (auto member : inner) {
      const std::size_t key = delta_member(member, std::make_index_sequence<kTexts>());
      if (key == 0) {
        row = platform::value_index<kDeltas>(member.value(), event.delta_type);
        if (!row)
          event.delta_type = {};
        event.delta_kind = row && *row < kDeltas.size() ? kDeltas[*row].kind : DeltaKind::kOther;
      } else if (key == 1) {
        simdjson::ondemand::object citation;
        event.citation.reset();
        if (member.value().get_object().get(citation) == simdjson::SUCCESS) {
          event.citation = citation.raw_json().value();
        }
      } else if (key < kFirstText + kTexts) {
        std::string_view text;
        if (member.value().get_string().get(text) == simdjson::SUCCESS) {
          texts[key - kFirstText] = text;
        } else {
          texts[key - kFirstText].reset();
        }
      }
    }
    if (!row || *row >= kTexts) {
      return;
    }
    // A delta without its text is told once the event is read: a later
    // delta may replace it.
    if (texts[*row]) {
      event.text = *texts[*row];
    }
  }

  simdjson::ondemand::parser parser_;
};

// The member, set to `initial()` when it is missing or null; `initial` runs
// only then, so a member that is there costs no value built for nothing.
template <typename Initial>
Json& member_of(Json& object, std::string_view name, Initial initial) {
  auto it = object.find(name);
  if (it == object.end() || it->is_null()) {
    object[std::string(name)] = initial();
    return object[std::string(name)];
  }
  return *it;
}

std::string& text_member(Json& block, std::string_view name, const std::string& type) {
  Json& value = member_of(block, name, [] { return Json(""); });
  if (!value.is_string()) {
    malformed(type, "the block's '" + std::string(name) + "' is not text");
  }
  return value.get_ref<std::string&>();
}

}  // namespace

// The stream reads each delta where its SSE event lies.
static_assert(http::kSseDataPadding >= platform::kJsonPadding);

struct MessageStream::State {
  explicit State(http::ByteStream body) : sse(std::move(body)) {}

  http::SseStream sse;
  EventReader reader;
  // The event the in-place calls read into.
  MessageStreamEvent current;
  Json message;
  // Input JSON text gathered per block, parsed when the block stops.
  std::map<std::size_t, std::string> partial_json;
  bool done = false;
  // The text the last delta grew. A run of deltas of one block (the bulk of
  // a stream) finds it without looking the block and its member up again;
  // any other event may change the message, and forgets it.
  struct GrowingText {
    std::size_t index = 0;
    DeltaKind kind = DeltaKind::kNone;
    std::string* text = nullptr;
  };
  std::optional<GrowingText> growing;
  bool copy_snapshots = true;

  Json& block_at(std::optional<std::size_t> index, const std::string& type) {
    if (!index) {
      malformed(type, "no 'index'");
    }
    auto content = message.is_object() ? message.find("content") : message.end();
    if (content == message.end() || !content->is_array() || *index >= content->size()) {
      malformed(type, "block " + std::to_string(*index) + " was never started");
    }
    return (*content)[*index];
  }

  // What one SSE event yields: nothing for one without data. An event that
  // cannot be read ends the stream before its error goes on.
  std::optional<MessageStreamEvent> take(const http::SseEventView& event) {
    // Filled where it is returned: one object for every return, no move.
    std::optional<MessageStreamEvent> taken;
    if (!event.data.empty()) {
      MessageStreamEvent& made = taken.emplace();
      read(event, made);
      // The value outlives the buffers its text is lent from.
      made.delta_text.own();
    }
    return taken;
  }
  // As `take`, into the event the stream keeps: its strings keep their
  // storage from one event to the next.
  const MessageStreamEvent* take_in_place(const http::SseEventView& event) {
    if (event.data.empty()) {
      return nullptr;
    }
    // The delta's type is set or cleared by every event.
    current.index.reset();
    if (!current.content_block.is_null()) {
      current.content_block = nullptr;
    }
    current.delta_text.lend({});
    if (!current.message.is_null()) {
      current.message = nullptr;
    }
    read(event, current);
    return &current;
  }

  // Fills `made`, an event with no member set but its type and delta type
  // (and their kinds).
  void read(const http::SseEventView& event, MessageStreamEvent& made) {
    try {
      handle(event.data, event.event, made);
    } catch (...) {
      done = true;
      sse.close();
      throw;
    }
  }

  // Fills `event`, an event with no member set but its type and delta
  // type and their kinds (an event read in place keeps those of the one
  // before). A delta's text is lent, a view into the stream's buffers.
  void handle(std::string_view data, std::string_view sse_name, MessageStreamEvent& event) {
    RawEvent delta = reader.read_in_place(data);
    // The service names each event twice, in the SSE field and in the data;
    // the data's name counts.
    const bool named_in_data = !delta.type.empty();
    const std::string_view name = named_in_data ? delta.type : sse_name;
    const Kind kind = named_in_data ? delta.kind : kind_at(platform::row_index<kEvents>(name));
    // A known kind has one name: a run of deltas read in place has it.
    if (kind == Kind::kOther || event.kind != kind) {
      event.type.assign(name);
      event.kind = kind;
    }
    const std::string& type = event.type;
    if (kind == Kind::kContentBlockDelta) {
      if (!delta.has_delta) {
        malformed(type, "no 'delta' object");
      }
      apply_delta(delta, type);
      event.index = delta.index;
      if (delta.delta_kind == DeltaKind::kOther || event.delta_kind != delta.delta_kind) {
        event.delta_type.assign(delta.delta_type);
        event.delta_kind = delta.delta_kind;
      }
      event.delta_text.lend(delta.text);
      return;
    }
    event.delta_type.clear();
    event.delta_kind = DeltaKind::kNone;
    growing.reset();
    Json body = platform::read_json(data);
    if (kind == Kind::kError) {
      throw stream_error(body);
    }
    if (kind == Kind::kMessageStart) {
      auto it = body.find("message");
      if (it == body.end() || !it->is_object()) {
        malformed(type, "no 'message' object");
      }
      message = std::move(*it);
      if (!message.contains("content") || !message["content"].is_array()) {
        message["content"] = Json::array();
      }
      partial_json.clear();
      event.message = message;
    } else if (kind == Kind::kContentBlockStart) {
      event.index = read_index(body, type);
      auto it = body.find("content_block");
      if (it == body.end() || !it->is_object()) {
        malformed(type, "no 'content_block' object");
      }
      if (!message.is_object()) {
        malformed(type, "it came before 'message_start'");
      }
      Json& content = message["content"];
      if (*event.index != content.size()) {
        malformed(type, "block " + std::to_string(*event.index) + " is out of order");
      }
      content.push_back(*it);
      event.content_block = *it;
    } else if (kind == Kind::kContentBlockStop) {
      event.index = read_index(body, type);
      Json& block = block_at(event.index, type);
      finish_input(*event.index, block);
      if (copy_snapshots) {
        event.content_block = block;
      }
    } else if (kind == Kind::kMessageDelta) {
      apply_message_delta(body, type);
      if (copy_snapshots) {
        event.message = message;
      }
    } else if (kind == Kind::kMessageStop) {
      if (!message.is_object()) {
        malformed(type, "it came before 'message_start'");
      }
      if (copy_snapshots) {
        event.message = message;
      }
    }
  }

  void end() {}
  // Only the transport's own errors become the client's connection errors.
  [[noreturn]] void read_failed(const RawProviderError& error) {
    if (!error.class_path().starts_with("httpx."))
      throw;
    throw from_transport_error(error);
  }

  static std::optional<std::size_t> read_index(const Json& body, const std::string& type) {
    auto it = body.find("index");
    if (it == body.end() || !it->is_number_unsigned()) {
      malformed(type, "no 'index'");
    }
    return it->get<std::size_t>();
  }

  void apply_delta(const RawEvent& delta, const std::string& type) {
    if (delta.delta_kind == DeltaKind::kText) {
      grow_text(delta, "text", type);
      return;
    }
    if (delta.delta_kind == DeltaKind::kThinking) {
      grow_text(delta, "thinking", type);
      return;
    }
    growing.reset();
    Json& block = block_at(delta.index, type);
    if (delta.delta_kind == DeltaKind::kSignature) {
      block["signature"] = std::string(delta.text);
    } else if (delta.delta_kind == DeltaKind::kInputJson) {
      partial_json[*delta.index] += delta.text;
    } else if (delta.delta_kind == DeltaKind::kCitations) {
      if (!delta.citation) {
        malformed(type, "its citations_delta has no 'citation' object");
      }
      Json& citations = member_of(block, "citations", [] { return Json::array(); });
      if (!citations.is_array()) {
        malformed(type, "the block's 'citations' is not a list");
      }
      citations.push_back(platform::read_json(*delta.citation));
    }
  }

  void grow_text(const RawEvent& delta, std::string_view name, const std::string& type) {
    if (!growing || !delta.index || growing->index != *delta.index ||
        growing->kind != delta.delta_kind) {
      growing.reset();
      std::string& text = text_member(block_at(delta.index, type), name, type);
      growing = GrowingText{*delta.index, delta.delta_kind, &text};
    }
    *growing->text += delta.text;
  }

  // A block whose input arrived in pieces gets it whole, as a mapping; a
  // block that received no input JSON keeps the input it started with.
  void finish_input(std::size_t index, Json& block) {
    auto it = partial_json.find(index);
    if (it == partial_json.end()) {
      return;
    }
    std::string text = std::move(it->second);
    partial_json.erase(it);
    block["input"] = text.empty() ? Json::object() : platform::read_json(text);
  }

  void apply_message_delta(const Json& body, const std::string& type) {
    if (!message.is_object()) {
      malformed(type, "it came before 'message_start'");
    }
    if (auto delta = body.find("delta"); delta != body.end() && delta->is_object()) {
      for (const auto& [name, value] : delta->items()) {
        message[name] = value;
      }
    }
    if (auto usage = body.find("usage"); usage != body.end() && usage->is_object()) {
      Json& merged = member_of(message, "usage", [] { return Json::object(); });
      if (!merged.is_object()) {
        merged = Json::object();
      }
      // The counts of "message_delta" are the final ones; a null count there
      // means "unchanged", as the client library reads it.
      for (const auto& [name, value] : usage->items()) {
        if (!value.is_null()) {
          merged[name] = value;
        }
      }
    }
  }
};

MessageStream::MessageStream(http::ByteStream body)
    : PullStream(std::make_unique<State>(std::move(body))) {}

const morv_core::Json& MessageStream::snapshot() const {
  return state<State>().message;
}

void MessageStream::skip_snapshot_copies() noexcept {
  if (has_state()) {
    state<State>().copy_snapshots = false;
  }
}

}  // namespace platform::anthropic
