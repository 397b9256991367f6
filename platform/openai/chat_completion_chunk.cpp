#include "platform/openai/chat_completion_chunk.hpp"

#include <simdjson.h>

#include <new>
#include <string_view>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/http/sse.hpp"
#include "platform/json_reader.hpp"
#include "platform/openai/done_marker.hpp"
#include "platform/openai/errors.hpp"
#include "platform/padded_json.hpp"

namespace platform::openai {

namespace od = simdjson::ondemand;

const morv_core::Json& ChatCompletionChunk::json() const {
  if (!parsed_) {
    parsed_ = std::make_shared<const morv_core::Json>(read_json(data_));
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

std::optional<std::string> optional_text(od::value value, std::string_view member) {
  if (value.is_null()) {
    return std::nullopt;
  }
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    throw malformed(member, "a string");
  }
  return std::string(text);
}

std::optional<std::int64_t> optional_integer(od::value value, std::string_view member) {
  if (value.is_null()) {
    return std::nullopt;
  }
  std::int64_t number = 0;
  if (value.type() != od::json_type::number || value.get_int64().get(number) != simdjson::SUCCESS) {
    throw malformed(member, "an integer");
  }
  return number;
}

bool is_null_or(od::value value, od::json_type type, std::string_view member,
                std::string_view expected) {
  if (value.is_null()) {
    return true;
  }
  if (value.type() != type) {
    throw malformed(member, expected);
  }
  return false;
}

void read_function(od::value value, ToolCallFragment& fragment) {
  if (is_null_or(value, od::json_type::object, "function", "an object")) {
    return;
  }
  for (auto field : value.get_object()) {
    std::string_view key = field.unescaped_key();
    if (key == "name") {
      fragment.name = optional_text(field.value(), "function.name");
    } else if (key == "arguments") {
      fragment.arguments = optional_text(field.value(), "function.arguments");
    }
  }
}

void read_tool_calls(od::value value, std::vector<ToolCallFragment>& fragments) {
  if (is_null_or(value, od::json_type::array, "tool_calls", "a list")) {
    return;
  }
  for (auto element : value.get_array()) {
    od::value item = element.value();
    if (item.type() != od::json_type::object) {
      throw malformed("tool_calls[]", "an object");
    }
    ToolCallFragment& fragment = fragments.emplace_back();
    for (auto field : item.get_object()) {
      std::string_view key = field.unescaped_key();
      if (key == "index") {
        fragment.index = optional_integer(field.value(), "tool_calls[].index");
      } else if (key == "id") {
        fragment.id = optional_text(field.value(), "tool_calls[].id");
      } else if (key == "type") {
        fragment.type = optional_text(field.value(), "tool_calls[].type");
      } else if (key == "function") {
        read_function(field.value(), fragment);
      }
    }
  }
}

void read_delta(od::value value, ChunkChoice& choice) {
  if (is_null_or(value, od::json_type::object, "delta", "an object")) {
    return;
  }
  choice.has_delta = true;
  for (auto field : value.get_object()) {
    std::string_view key = field.unescaped_key();
    if (key == "content") {
      choice.content = optional_text(field.value(), "delta.content");
    } else if (key == "reasoning_content") {
      choice.reasoning_content = optional_text(field.value(), "delta.reasoning_content");
    } else if (key == "reasoning") {
      choice.reasoning = optional_text(field.value(), "delta.reasoning");
    } else if (key == "refusal") {
      choice.refusal = optional_text(field.value(), "delta.refusal");
    } else if (key == "role") {
      choice.role = optional_text(field.value(), "delta.role");
    } else if (key == "tool_calls") {
      read_tool_calls(field.value(), choice.tool_calls);
    } else if (key == "annotations") {
      choice.annotations = parsed(field.value());
    }
  }
}

// The next choice of a chunk, made over one a chunk read before held, so
// that the list keeps its storage; `used` counts the choices read so far.
ChunkChoice& next_choice(std::vector<ChunkChoice>& choices, std::size_t& used) {
  if (used < choices.size()) {
    choices[used] = ChunkChoice();
    return choices[used++];
  }
  ++used;
  return choices.emplace_back();
}

void read_choices(od::value value, std::vector<ChunkChoice>& choices, std::size_t& used) {
  if (is_null_or(value, od::json_type::array, "choices", "a list")) {
    return;
  }
  for (auto element : value.get_array()) {
    od::value item = element.value();
    if (item.type() != od::json_type::object) {
      throw malformed("choices[]", "an object");
    }
    ChunkChoice& choice = next_choice(choices, used);
    for (auto field : item.get_object()) {
      std::string_view key = field.unescaped_key();
      if (key == "delta") {
        read_delta(field.value(), choice);
      } else if (key == "finish_reason") {
        choice.finish_reason = optional_text(field.value(), "choices[].finish_reason");
      } else if (key == "index") {
        choice.index = optional_integer(field.value(), "choices[].index").value_or(0);
      }
    }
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
  read(std::move(data), chunk);
  return chunk;
}

void ChunkReader::read(std::string data, ChatCompletionChunk& chunk) {
  read_members(data, chunk);
  chunk.data_ = std::move(data);
}

void ChunkReader::clear_members(ChatCompletionChunk& chunk) {
  for (morv_core::Json* member : {&chunk.error, &chunk.usage, &chunk.provider}) {
    if (!member->is_null()) {
      *member = nullptr;
    }
  }
  chunk.parsed_.reset();
}

void ChunkReader::read_into(std::string& data, ChatCompletionChunk& chunk) {
  clear_members(chunk);
  read_members(data, chunk);
  chunk.data_.swap(data);
}

void ChunkReader::read_in_place(std::string_view data, ChatCompletionChunk& chunk) {
  clear_members(chunk);
  read_padded(data, chunk);
  chunk.data_.assign(data);
}

void ChunkReader::read_members(const std::string& data, ChatCompletionChunk& chunk) {
  read_padded(padded_json(data, state_->buffer), chunk);
}

void ChunkReader::read_padded(std::string_view text, ChatCompletionChunk& chunk) {
  // Repeated "choices" add up, as they always have.
  std::size_t choices = 0;
  try {
    od::document document =
        state_->parser.iterate(text.data(), text.size(), text.size() + simdjson::SIMDJSON_PADDING);
    od::object object = document.get_object();
    for (auto field : object) {
      std::string_view key = field.unescaped_key();
      if (key == "choices") {
        read_choices(field.value(), chunk.choices, choices);
      } else if (key == "usage") {
        chunk.usage = parsed(field.value());
      } else if (key == "error") {
        chunk.error = parsed(field.value());
      } else if (key == "provider") {
        chunk.provider = parsed(field.value());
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
    note_finish(*chunk);
    return chunk;
  }
  // As `take`, into the chunk the stream keeps: its storage and the SSE
  // buffer's are reused from one chunk to the next.
  const ChatCompletionChunk* take_in_place(const http::SseEventView& event) {
    if (!holds_value(*this, event)) {
      return nullptr;
    }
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
