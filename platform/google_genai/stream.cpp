#include "platform/google_genai/stream.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "morv_core/json_object.hpp"
#include "platform/google_genai/errors.hpp"
#include "platform/http/sse.hpp"
#include "platform/json_reader.hpp"
#include "platform/ondemand_reader.hpp"
#include "platform/padded_json.hpp"

namespace platform::google_genai {

namespace {

using morv_core::Json;
using platform::KeyName;
namespace od = simdjson::ondemand;

[[noreturn]] void malformed(std::string_view what) {
  throw malformed_response_error("Malformed stream chunk: " + std::string(what) + ".");
}

// Any value, read whole through the depth-checked reader.
Json whole(od::value value) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS)
    malformed("a value is not JSON");
  std::string_view raw;
  if (type == od::json_type::object) {
    od::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS ||
        object.raw_json().get(raw) != simdjson::SUCCESS) {
      malformed("an object is not JSON");
    }
  } else if (type == od::json_type::array) {
    od::array array;
    if (value.get_array().get(array) != simdjson::SUCCESS ||
        array.raw_json().get(raw) != simdjson::SUCCESS) {
      malformed("a list is not JSON");
    }
  } else {
    raw = value.raw_json_token();
  }
  return platform::read_json(raw);
}

// An empty object with room for `members`: one that grows copies every
// subtree it holds.
Json object_with_room(std::size_t members) {
  Json object = Json::object();
  morv_core::reserve_members(object, members);
  return object;
}

std::string text_of(od::value value, std::string_view name) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS)
    malformed("'" + std::string(name) + "' is not text");
  return std::string(text);
}

[[noreturn]] void not_an_object(std::string_view what) {
  malformed(std::string(what) + " is not an object");
}

od::object object_of(od::value value, std::string_view what) {
  od::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS) [[unlikely]]
    not_an_object(what);
  return object;
}

// The members of a part of text alone, in the order they came, so that a
// part found to hold more is turned whole with its members in place.
enum class PlainMember { kText, kThought, kSignature };

void put_plain(Json& whole, const StreamPart& part, PlainMember which) {
  switch (which) {
    case PlainMember::kText:
      whole["text"] = *part.text;
      break;
    case PlainMember::kThought:
      whole["thought"] = *part.thought;
      break;
    case PlainMember::kSignature:
      whole["thoughtSignature"] = *part.thought_signature;
      break;
  }
}

// A record is read over the one read before it in its place, so that a
// stream of alike chunks keeps its lists and strings: what the new record
// sends is written over the old values, and what it leaves out is cleared.

// A part's text, written over the one before in its storage. Appended to
// the cleared string: `assign` would first check whether the text overlaps
// the string, which parsed text never does.
void read_text(od::value value, std::string_view name, std::optional<std::string>& out) {
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) [[unlikely]]
    malformed("'" + std::string(name) + "' is not text");
  if (out) {
    out->clear();
    out->append(text);
  } else {
    out.emplace(text);
  }
}

constexpr unsigned bit_of(PlainMember which) {
  return 1U << static_cast<unsigned>(which);
}

// Text and thought flags are the bulk of a stream and are taken as they are;
// a part with any other member is read whole.
void read_part(od::value value, StreamPart& part) {
  od::object object = object_of(value, "a part");
  if (!part.whole.is_null())
    part.whole = Json();
  // The plain members sent, and the order they first came in.
  unsigned sent = 0;
  std::array<PlainMember, 3> order{};
  std::size_t seen = 0;
  for (auto field : object) {
    std::string_view key;
    // In `PlainMember` order.
    const std::size_t index = key_index<"text", "thought", "thoughtSignature">(field, key);
    if (index == 3) {
      if (part.whole.is_null()) {
        part.whole = object_with_room(seen + 2);
        for (std::size_t i = 0; i < seen; ++i)
          put_plain(part.whole, part, order[i]);
      }
      part.whole[std::string(key)] = whole(field.value());
      continue;
    }
    const auto which = static_cast<PlainMember>(index);
    switch (which) {
      case PlainMember::kText:
        read_text(field.value(), "text", part.text);
        break;
      case PlainMember::kThought: {
        bool flag = false;
        if (field.value().get_bool().get(flag) != simdjson::SUCCESS)
          malformed("'thought' is not a flag");
        part.thought = flag;
        break;
      }
      case PlainMember::kSignature:
        read_text(field.value(), "thoughtSignature", part.thought_signature);
        break;
    }
    if ((sent & bit_of(which)) == 0) {
      sent |= bit_of(which);
      order[seen++] = which;
    }
    if (!part.whole.is_null())
      put_plain(part.whole, part, which);
  }
  if ((sent & bit_of(PlainMember::kText)) == 0)
    part.text.reset();
  if ((sent & bit_of(PlainMember::kThought)) == 0)
    part.thought.reset();
  if ((sent & bit_of(PlainMember::kSignature)) == 0)
    part.thought_signature.reset();
}

// Reads each item of `items` with `read` into the record kept in its place
// in `list`, or a new one past the records kept; those left over go.
template <class Record, class Read>
void read_list(od::array items, std::vector<Record>& list, std::string_view what, Read read) {
  std::size_t count = 0;
  for (auto item : items) {
    od::value value;
    if (item.get(value) != simdjson::SUCCESS)
      malformed(std::string(what) + " is not JSON");
    read(value, count < list.size() ? list[count] : list.emplace_back());
    ++count;
  }
  list.erase(list.begin() + static_cast<std::ptrdiff_t>(count), list.end());
}

void read_candidate(od::value value, StreamCandidate& candidate) {
  od::object object = object_of(value, "a candidate");
  candidate.has_content = false;
  candidate.finish_reason.reset();
  candidate.finish_message.reset();
  candidate.grounding_metadata.reset();
  bool has_parts = false;
  for (auto field : object) {
    switch (key_index<"content", "finishReason", "finishMessage", "groundingMetadata">(field)) {
      case 0: {
        od::object content = object_of(field.value(), "a candidate's 'content'");
        candidate.has_content = true;
        // A repeated "content" replaces the one before, parts and all.
        has_parts = false;
        for (auto member : content) {
          if (key_index<"parts">(member) != 0)
            continue;
          od::array parts;
          if (member.value().get_array().get(parts) != simdjson::SUCCESS)
            malformed("'parts' is not a list");
          auto& list = candidate.parts ? *candidate.parts : candidate.parts.emplace();
          read_list(parts, list, "a part", read_part);
          has_parts = true;
        }
        break;
      }
      case 1:
        candidate.finish_reason = text_of(field.value(), "finishReason");
        break;
      case 2:
        candidate.finish_message = text_of(field.value(), "finishMessage");
        break;
      case 3:
        candidate.grounding_metadata = whole(field.value());
        break;
      default:
        break;
    }
  }
  if (!has_parts)
    candidate.parts.reset();
}

// The counts' names, in `StreamUsage::kCounts` order.
template <KeyName... names>
struct CountNames {
  static_assert(std::array{names.view()...} == StreamUsage::kCounts);

  template <typename Field>
  static std::size_t index(Field& field) {
    return key_index<names...>(field);
  }
};
using UsageCounts =
    CountNames<"promptTokenCount", "toolUsePromptTokenCount", "candidatesTokenCount",
               "thoughtsTokenCount", "cachedContentTokenCount">;

// The counts alone; a count of the wrong kind, or usage that is no object,
// is kept as sent for the caller's usage check to judge: odd usage never
// ends a stream that answered.
void read_usage(od::value value, StreamUsage& usage) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS)
    malformed("'usageMetadata' is not JSON");
  if (type != od::json_type::object) {
    usage.as_sent = whole(value);
    return;
  }
  od::object object = object_of(value, "'usageMetadata'");
  // The whole-number counts read before any other, and the order they first
  // came in.
  unsigned read = 0;
  std::array<std::size_t, StreamUsage::kCounts.size()> order{};
  std::size_t seen = 0;
  for (auto field : object) {
    const std::size_t index = UsageCounts::index(field);
    if (index == StreamUsage::kCounts.size())
      continue;
    od::value count = field.value();
    std::uint64_t number = 0;
    const bool whole_number = count.get_uint64().get(number) == simdjson::SUCCESS;
    if (whole_number)
      usage.counts[index] = number;
    if (!usage.as_sent && whole_number) {
      if ((read & (1U << index)) == 0) {
        read |= 1U << index;
        order[seen++] = index;
      }
      continue;
    }
    if (!usage.as_sent) {
      // The counts read so far go first, in the order they came.
      usage.as_sent = object_with_room(StreamUsage::kCounts.size());
      for (std::size_t i = 0; i < seen; ++i)
        (*usage.as_sent)[std::string(StreamUsage::kCounts[order[i]])] = *usage.counts[order[i]];
    }
    if (!whole_number)
      usage.counts[index].reset();
    (*usage.as_sent)[std::string(StreamUsage::kCounts[index])] =
        whole_number ? Json(number) : whole(count);
  }
  // A count of another kind that a later copy replaced leaves whole counts.
  if (usage.as_sent && std::all_of(usage.as_sent->begin(), usage.as_sent->end(),
                                   [](const Json& sent) { return sent.is_number_unsigned(); }))
    usage.as_sent.reset();
}

class ChunkReader {
 public:
  // See `GenerateContentStream::skip_unfinished_usage`.
  void skip_unfinished_usage() noexcept { skip_unfinished_usage_ = true; }

  // Fills `chunk`, a chunk as default-built or one read before, whose
  // storage the new one reuses. Should it raise, the chunk is to be read
  // into again, not used.
  void read(const std::string& data, GenerateContentChunk& chunk) {
    read_in_place(padded_json(data, buffer_), chunk);
  }
  // As `read`, from text followed by the parser's padding (as an SSE
  // event's view is): read where it lies.
  void read_in_place(std::string_view text, GenerateContentChunk& chunk) {
    std::optional<Json> error;
    read_by_last_values<RawProviderError>(
        text, buffer_, [&](std::string_view event) { read_members(event, chunk, error); });
    if (error)
      throw in_stream_error(*error);
  }

 private:
  // As `read_in_place`, raising for the first member of the wrong kind met;
  // an "error" member is kept in `error`.
  void read_members(std::string_view text, GenerateContentChunk& chunk,
                    std::optional<Json>& error) {
    chunk.usage.reset();
    chunk.prompt_feedback.reset();
    error.reset();
    bool has_candidates = false;
    try {
      od::document document;
      if (iterate_in_place(parser_, text).get(document) != simdjson::SUCCESS)
        malformed("it is not JSON");
      od::object object;
      if (document.get_object().get(object) != simdjson::SUCCESS)
        malformed("it is not a JSON object");
      for (auto field : object) {
        switch (key_index<"candidates", "usageMetadata", "promptFeedback", "error">(field)) {
          case 0: {
            od::array candidates;
            if (field.value().get_array().get(candidates) != simdjson::SUCCESS)
              malformed("'candidates' is not a list");
            auto& list = chunk.candidates ? *chunk.candidates
                                          : chunk.candidates.emplace(std::move(spare_candidates_));
            read_list(candidates, list, "a candidate", read_candidate);
            has_candidates = true;
            break;
          }
          case 1:
            if (!(has_candidates && skips_usage_of(chunk)))
              read_usage(field.value(), chunk.usage.emplace());
            break;
          case 2:
            chunk.prompt_feedback = whole(field.value());
            break;
          case 3:
            error = whole(field.value());
            break;
          default:
            break;
        }
      }
      check_nothing_after(document);
    } catch (const simdjson::simdjson_error& failure) {
      malformed(failure.what());
    }
    if (!has_candidates && chunk.candidates) {
      // Kept for the next chunk that has candidates.
      spare_candidates_ = std::move(*chunk.candidates);
      chunk.candidates.reset();
    }
  }

  // Whether the usage of `chunk`, whose candidates are read, is left unread:
  // its first candidate did not finish.
  bool skips_usage_of(const GenerateContentChunk& chunk) const {
    return skip_unfinished_usage_ && !chunk.candidates->empty() &&
           !chunk.candidates->front().finish_reason;
  }

  od::parser parser_;
  std::string buffer_;
  std::vector<StreamCandidate> spare_candidates_;
  bool skip_unfinished_usage_ = false;
};

Json candidate_json(const StreamCandidate& candidate, bool with_parts) {
  Json out = object_with_room(4);
  if (candidate.has_content && with_parts) {
    Json content = Json::object();
    if (candidate.parts) {
      Json parts = Json::array();
      for (const auto& part : *candidate.parts)
        parts.push_back(part.to_json());
      content["parts"] = std::move(parts);
    }
    out["content"] = std::move(content);
  }
  if (candidate.finish_reason)
    out["finishReason"] = *candidate.finish_reason;
  if (candidate.finish_message)
    out["finishMessage"] = *candidate.finish_message;
  if (candidate.grounding_metadata)
    out["groundingMetadata"] = *candidate.grounding_metadata;
  return out;
}

Json chunk_json(const GenerateContentChunk& chunk, bool with_parts) {
  Json out = object_with_room(3);
  if (chunk.candidates) {
    Json list = Json::array();
    for (const auto& candidate : *chunk.candidates)
      list.push_back(candidate_json(candidate, with_parts));
    out["candidates"] = std::move(list);
  }
  if (chunk.usage)
    out["usageMetadata"] = chunk.usage->to_json();
  if (chunk.prompt_feedback)
    out["promptFeedback"] = *chunk.prompt_feedback;
  return out;
}

}  // namespace

Json StreamPart::to_json() const {
  if (!whole.is_null())
    return whole;
  Json out = object_with_room(3);
  if (text)
    out["text"] = *text;
  if (thought)
    out["thought"] = *thought;
  if (thought_signature)
    out["thoughtSignature"] = *thought_signature;
  return out;
}

Json StreamUsage::to_json() const {
  if (as_sent)
    return *as_sent;
  Json out = object_with_room(kCounts.size());
  for (std::size_t i = 0; i < kCounts.size(); ++i) {
    if (counts[i])
      out[std::string(kCounts[i])] = *counts[i];
  }
  return out;
}

Json GenerateContentChunk::to_json() const {
  return chunk_json(*this, true);
}

Json GenerateContentChunk::to_json_without_parts() const {
  return chunk_json(*this, false);
}

GenerateContentChunk read_stream_chunk(const std::string& data) {
  ChunkReader reader;
  GenerateContentChunk chunk;
  reader.read(data, chunk);
  return chunk;
}

// The stream reads each chunk where its SSE event lies.
static_assert(http::kSseDataPadding >= kJsonPadding);

struct GenerateContentStream::State {
  // The chunks' events carry no names.
  explicit State(http::ByteStream body) : sse(std::move(body)) { sse.skip_event_names(); }

  http::SseStream sse;
  ChunkReader reader;
  GenerateContentChunk current;
  bool done = false;

  // What one SSE event yields: nothing for one without data. A chunk that
  // cannot be read ends the stream before its error goes on.
  std::optional<GenerateContentChunk> take(const http::SseEventView& event) {
    // Read where it is returned: one object for every return, with no move.
    std::optional<GenerateContentChunk> chunk;
    if (!event.data.empty())
      ending_on_error([&] { reader.read_in_place(event.data, chunk.emplace()); });
    return chunk;
  }
  // As `take`, into the chunk the stream keeps, whose storage the next one
  // reuses.
  const GenerateContentChunk* take_in_place(const http::SseEventView& event) {
    if (event.data.empty())
      return nullptr;
    ending_on_error([&] { reader.read_in_place(event.data, current); });
    return &current;
  }
  template <class Read>
  void ending_on_error(Read read) {
    try {
      read();
    } catch (...) {
      done = true;
      sse.close();
      throw;
    }
  }
  void end() {}
  // The transport's errors are this stream's own.
  [[noreturn]] void read_failed(const RawProviderError&) { throw; }
};

GenerateContentStream::GenerateContentStream(http::ByteStream body)
    : state_(std::make_unique<State>(std::move(body))) {}
GenerateContentStream::GenerateContentStream(GenerateContentStream&&) noexcept = default;
GenerateContentStream& GenerateContentStream::operator=(GenerateContentStream&&) noexcept = default;
GenerateContentStream::~GenerateContentStream() = default;

std::optional<GenerateContentChunk> GenerateContentStream::try_next() {
  return http::take_buffered(state_.get());
}

boost::asio::awaitable<std::optional<GenerateContentChunk>> GenerateContentStream::next() {
  return http::next_taken(state_.get());
}

const GenerateContentChunk* GenerateContentStream::try_next_in_place() {
  return http::take_buffered<&State::take_in_place>(state_.get());
}

boost::asio::awaitable<const GenerateContentChunk*> GenerateContentStream::next_in_place() {
  return http::next_taken<&State::take_in_place>(state_.get());
}

void GenerateContentStream::skip_unfinished_usage() noexcept {
  state_->reader.skip_unfinished_usage();
}

void GenerateContentStream::close() noexcept {
  if (state_) {
    state_->done = true;
    state_->sse.close();
  }
}

}  // namespace platform::google_genai
