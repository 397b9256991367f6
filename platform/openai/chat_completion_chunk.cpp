#include "platform/openai/chat_completion_chunk.hpp"

#include <simdjson.h>

#include <array>
#include <new>
#include <string_view>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/http/sse.hpp"
#include "platform/json_reader.hpp"
#include "platform/ondemand_reader.hpp"
#include "platform/openai/done_marker.hpp"
#include "platform/openai/errors.hpp"
#include "platform/padded_json.hpp"

namespace platform::openai {

namespace od = simdjson::ondemand;

const morv_core::Json& ChatCompletionChunk::json() const {
  if (!parsed_) {
    parsed_ = std::make_shared<const morv_core::Json>(read_json(data()));
  }
  return *parsed_;
}

namespace {

RawProviderError malformed(std::string_view member, std::string_view expected) {
  RawProviderErrorInfo info;
  info.class_path = std::string(class_path::kAPIError);
  info.message = "Malformed chat completion chunk: '" + std::string(member) + "' is not " +
                 std::string(expected) + ".";
  info.attributes["response"] = nullptr;
  return RawProviderError(std::move(info));
}

// The member's JSON text, parsed with the depth limit: only the rare object
// members (usage, error, annotations) take this way.
morv_core::Json parsed(od::value value) {
  // Servers send "usage": null in every chunk but the last: no reader for it.
  if (value.is_null()) {
    return nullptr;
  }
  std::string_view raw;
  switch (value.type()) {
    case od::json_type::object:
      raw = od::object(value.get_object()).raw_json();
      break;
    case od::json_type::array:
      raw = od::array(value.get_array()).raw_json();
      break;
    default:
      raw = value.raw_json_token();
  }
  return read_json(raw);
}

// Whether the value is of type `expected`; false too for a value whose type
// cannot be told, which the check for null then passes on.
bool is_type(od::value& value, od::json_type expected) {
  od::json_type type{};
  return value.type().get(type) == simdjson::SUCCESS && type == expected;
}

// Sets `text` to the member's string, or to none for null. A string kept
// from the chunk before is written over, so that its storage serves again.
void read_text(od::value value, std::optional<std::string>& text, std::string_view member) {
  if (!is_type(value, od::json_type::string) && value.is_null()) {
    text.reset();
    return;
  }
  std::string_view read;
  if (value.get_string().get(read) != simdjson::SUCCESS) {
    throw malformed(member, "a string");
  }
  if (!text) {
    text.emplace();
  }
  // The text lies in the parser's buffer, never in `text`: written over
  // with no check for an overlap.
  text->clear();
  text->append(read);
}

// The type is asked first, as a member mostly is what it should be; a value
// of no type raises the type's error, as it did when null was asked first.
std::optional<std::int64_t> optional_integer(od::value value, std::string_view member) {
  if (value.type() != od::json_type::number) {
    if (value.is_null()) {
      return std::nullopt;
    }
    throw malformed(member, "an integer");
  }
  std::int64_t integer = 0;
  if (value.get_int64().get(integer) != simdjson::SUCCESS) {
    throw malformed(member, "an integer");
  }
  return integer;
}

bool is_null_or(od::value value, od::json_type type, std::string_view member,
                std::string_view expected) {
  if (value.type() == type) {
    return false;
  }
  if (value.is_null()) {
    return true;
  }
  throw malformed(member, expected);
}

// Sets `json` to the member parsed, or to null.
void read_parsed(od::value value, morv_core::Json& json) {
  if (value.is_null()) {
    if (!json.is_null()) {
      json = nullptr;
    }
    return;
  }
  json = parsed(value);
}

// The next element of a list read over one a chunk read before held, so
// that the list and its elements keep their storage; `used` counts the
// elements read so far.
template <class Element>
Element& next_element(std::vector<Element>& list, std::size_t& used) {
  if (used < list.size()) {
    return list[used++];
  }
  ++used;
  return list.emplace_back();
}

// The members of a value a chunk read before held that this chunk sent are
// flagged, a bit each, as the value is read: those it leaves out are emptied
// once it is read, and those it sends keep their storage.
enum FragmentMember : unsigned {
  kFragmentIndex = 1,
  kFragmentId = 2,
  kFragmentType = 4,
  kFragmentName = 8,
  kFragmentArguments = 16,
};

void read_function(od::value value, ToolCallFragment& fragment, unsigned& sent) {
  // A repeated "function" counts by its last value.
  sent &= ~(kFragmentName | kFragmentArguments);
  if (is_null_or(value, od::json_type::object, "function", "an object")) {
    return;
  }
  for (auto field : value.get_object()) {
    switch (key_index<"name", "arguments">(field)) {
      case 0:
        sent |= kFragmentName;
        read_text(field.value(), fragment.name, "function.name");
        break;
      case 1:
        sent |= kFragmentArguments;
        read_text(field.value(), fragment.arguments, "function.arguments");
        break;
      default:
        break;
    }
  }
}

void read_fragment(od::value item, ToolCallFragment& fragment) {
  unsigned sent = 0;
  for (auto field : item.get_object()) {
    switch (key_index<"index", "id", "type", "function">(field)) {
      case 0:
        sent |= kFragmentIndex;
        fragment.index = optional_integer(field.value(), "tool_calls[].index");
        break;
      case 1:
        sent |= kFragmentId;
        read_text(field.value(), fragment.id, "tool_calls[].id");
        break;
      case 2:
        sent |= kFragmentType;
        read_text(field.value(), fragment.type, "tool_calls[].type");
        break;
      case 3:
        read_function(field.value(), fragment, sent);
        break;
      default:
        break;
    }
  }
  if ((sent & kFragmentIndex) == 0) {
    fragment.index.reset();
  }
  for (auto [member, text] :
       {std::pair{kFragmentId, &fragment.id}, std::pair{kFragmentType, &fragment.type},
        std::pair{kFragmentName, &fragment.name},
        std::pair{kFragmentArguments, &fragment.arguments}}) {
    if ((sent & member) == 0) {
      text->reset();
    }
  }
}

void read_tool_calls(od::value value, std::vector<ToolCallFragment>& fragments, std::size_t& used) {
  used = 0;
  if (is_null_or(value, od::json_type::array, "tool_calls", "a list")) {
    return;
  }
  for (auto element : value.get_array()) {
    od::value item = element.value();
    if (item.type() != od::json_type::object) {
      throw malformed("tool_calls[]", "an object");
    }
    read_fragment(item, next_element(fragments, used));
  }
}

enum ChoiceMember : unsigned {
  kRole = 1,
  kContent = 2,
  kReasoningContent = 4,
  kReasoning = 8,
  kRefusal = 16,
  kAnnotations = 32,
  kFinishReason = 64,
};

// What one choice's walk keeps between its members: the fragments read so
// far and the members sent.
struct ChoiceWalk {
  ChunkChoice& choice;
  std::size_t fragments = 0;
  unsigned sent = 0;
};

// The text members of a choice: those of its delta, in the order the delta's
// keys are matched in, then its finish reason.
struct TextMember {
  unsigned bit;
  std::optional<std::string> ChunkChoice::*text;
  std::string_view name;
};
constexpr std::array<TextMember, 6> kTextMembers = {{
    {kContent, &ChunkChoice::content, "delta.content"},
    {kReasoningContent, &ChunkChoice::reasoning_content, "delta.reasoning_content"},
    {kReasoning, &ChunkChoice::reasoning, "delta.reasoning"},
    {kRefusal, &ChunkChoice::refusal, "delta.refusal"},
    {kRole, &ChunkChoice::role, "delta.role"},
    {kFinishReason, &ChunkChoice::finish_reason, "choices[].finish_reason"},
}};
constexpr std::size_t kDeltaTexts = 5;

void read_text_member(od::value value, const TextMember& member, ChoiceWalk& walk) {
  walk.sent |= member.bit;
  read_text(value, walk.choice.*member.text, member.name);
}

// The members a delta holds, which a repeated delta sends anew.
constexpr unsigned kDeltaMembers =
    kRole | kContent | kReasoningContent | kReasoning | kRefusal | kAnnotations;

void read_delta(od::value value, ChoiceWalk& walk) {
  ChunkChoice& choice = walk.choice;
  choice.has_delta = false;
  walk.sent &= ~kDeltaMembers;
  walk.fragments = 0;
  if (is_null_or(value, od::json_type::object, "delta", "an object")) {
    return;
  }
  choice.has_delta = true;
  for (auto field : value.get_object()) {
    const std::size_t key = key_index<"content", "reasoning_content", "reasoning", "refusal",
                                      "role", "tool_calls", "annotations">(field);
    if (key < kDeltaTexts) {
      read_text_member(field.value(), kTextMembers[key], walk);
    } else if (key == kDeltaTexts) {
      read_tool_calls(field.value(), choice.tool_calls, walk.fragments);
    } else if (key == kDeltaTexts + 1) {
      walk.sent |= kAnnotations;
      read_parsed(field.value(), choice.annotations);
    }
  }
}

void clear_unsent(unsigned sent, ChunkChoice& choice) {
  for (const TextMember& member : kTextMembers) {
    if ((sent & member.bit) == 0) {
      (choice.*member.text).reset();
    }
  }
  if ((sent & kAnnotations) == 0 && !choice.annotations.is_null()) {
    choice.annotations = nullptr;
  }
}

void read_choice(od::value item, ChunkChoice& choice) {
  ChoiceWalk walk{choice, 0, 0};
  choice.has_delta = false;
  choice.index = 0;
  for (auto field : item.get_object()) {
    switch (key_index<"delta", "finish_reason", "index">(field)) {
      case 0:
        read_delta(field.value(), walk);
        break;
      case 1:
        read_text_member(field.value(), kTextMembers[kDeltaTexts], walk);
        break;
      case 2:
        choice.index = optional_integer(field.value(), "choices[].index").value_or(0);
        break;
      default:
        break;
    }
  }
  clear_unsent(walk.sent, choice);
  choice.tool_calls.resize(walk.fragments);
}

void read_choices(od::value value, std::vector<ChunkChoice>& choices, std::size_t& used) {
  used = 0;
  if (is_null_or(value, od::json_type::array, "choices", "a list")) {
    return;
  }
  for (auto element : value.get_array()) {
    od::value item = element.value();
    if (item.type() != od::json_type::object) {
      throw malformed("choices[]", "an object");
    }
    read_choice(item, next_element(choices, used));
  }
}

}  // namespace

struct ChunkReader::State {
  State() {
    if (parser.allocate(4096, morv_core::kMaxJsonDepth) != simdjson::SUCCESS) {
      throw std::bad_alloc();
    }
  }
  od::parser parser;
  std::string buffer;
};

ChunkReader::ChunkReader() : state_(std::make_unique<State>()) {}
ChunkReader::~ChunkReader() = default;
ChunkReader::ChunkReader(ChunkReader&&) noexcept = default;
ChunkReader& ChunkReader::operator=(ChunkReader&&) noexcept = default;

ChatCompletionChunk ChunkReader::read(std::string data) {
  ChatCompletionChunk chunk;
  read_chunk(padded_json(data, state_->buffer), chunk);
  chunk.data_.owned() = std::move(data);
  return chunk;
}

void ChunkReader::read_in_place(std::string_view data, ChatCompletionChunk& chunk) {
  for (morv_core::Json* member : {&chunk.error, &chunk.usage, &chunk.provider}) {
    if (!member->is_null()) {
      *member = nullptr;
    }
  }
  chunk.parsed_.reset();
  read_chunk(data, chunk);
  chunk.data_.lend(data);
}

void ChunkReader::read_chunk(std::string_view text, ChatCompletionChunk& chunk) {
  read_by_last_values<RawProviderError>(
      text, state_->buffer, [&](std::string_view event) { read_members(event, chunk); });
}

void ChunkReader::read_members(std::string_view text, ChatCompletionChunk& chunk) {
  std::size_t choices = 0;
  try {
    od::document document = iterate_in_place(state_->parser, text);
    od::object object = document.get_object();
    for (auto field : object) {
      switch (key_index<"choices", "usage", "error", "provider">(field)) {
        case 0:
          read_choices(field.value(), chunk.choices, choices);
          break;
        case 1:
          read_parsed(field.value(), chunk.usage);
          break;
        case 2:
          read_parsed(field.value(), chunk.error);
          break;
        case 3:
          read_parsed(field.value(), chunk.provider);
          break;
        default:
          break;
      }
    }
    // What follows the object would be another chunk, read by no one.
    const char* rest = nullptr;
    if (document.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) {
      throw morv_core::JSONDecodeError(
          "Malformed chat completion chunk: extra data after the JSON object.");
    }
  } catch (const simdjson::simdjson_error& error) {
    if (error.error() == simdjson::DEPTH_ERROR) {
      throw morv_core::RecursionError("maximum recursion depth exceeded while decoding a chunk");
    }
    throw morv_core::JSONDecodeError(std::string("Malformed chat completion chunk: ") +
                                     error.what());
  }
  chunk.choices.resize(choices);
}

// The stream reads each chunk where its SSE event lies.
static_assert(http::kSseDataPadding >= kJsonPadding);

struct ChatCompletionStream::State {
  explicit State(http::ByteStream body) : sse(std::move(body)) {}

  // The chunk an event carries; none for an empty event or the end marker,
  // which closes the stream.
  std::optional<ChatCompletionChunk> take(const http::SseEventView& event) {
    // Read where it is returned: one object for every return, with no move.
    std::optional<ChatCompletionChunk> chunk;
    if (!holds_value(*this, event)) {
      return chunk;
    }
    reader.read_in_place(event.data, chunk.emplace());
    chunk->own();
    note_finish(*chunk);
    return chunk;
  }
  // As `take`, into the chunk the stream keeps: its storage and the SSE
  // buffer's are reused from one chunk to the next.
  const ChatCompletionChunk* take_in_place(const http::SseEventView& event) {
    if (!holds_value(*this, event)) {
      return nullptr;
    }
    // The chunk is done with before the stream is called again, as the
    // event's view is: no copy of its text.
    reader.read_in_place(event.data, current);
    note_finish(current);
    return &current;
  }
  void note_finish(const ChatCompletionChunk& chunk) {
    for (const auto& choice : chunk.choices) {
      finished = finished || (choice.finish_reason && !choice.finish_reason->empty());
    }
  }

  // Without "[DONE]" only a finish reason tells a whole answer from one
  // whose connection ended early.
  void end() const {
    if (!finished) {
      throw connection_error("The response stream ended before its last chunk.");
    }
  }
  [[noreturn]] void read_failed(const RawProviderError& error) {
    throw from_transport_error(error);
  }

  http::SseStream sse;
  ChunkReader reader;
  ChatCompletionChunk current;
  bool done = false;
  bool finished = false;
};

ChatCompletionStream::ChatCompletionStream(http::ByteStream body)
    : PullStream(std::make_unique<State>(std::move(body))) {}

}  // namespace platform::openai
