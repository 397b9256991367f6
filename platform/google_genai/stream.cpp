#include "platform/google_genai/stream.hpp"

#include <simdjson.h>

#include <array>
#include <string>
#include <string_view>

#include "morv_core/json_object.hpp"
#include "platform/google_genai/errors.hpp"
#include "platform/http/sse.hpp"
#include "platform/json_reader.hpp"

namespace platform::google_genai {

namespace {

using morv_core::Json;
namespace od = simdjson::ondemand;

constexpr std::array<std::string_view, 5> kUsageCounts = {
    "promptTokenCount", "toolUsePromptTokenCount", "candidatesTokenCount", "thoughtsTokenCount",
    "cachedContentTokenCount"};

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
// subtree it holds, and a chunk grown member by member copied its candidates
// twice over.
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

// Text and thought flags are the bulk of a stream and are taken as they are;
// any other member of a part is read whole.
Json read_part(od::value value) {
  od::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS)
    malformed("a part is not an object");
  Json part = object_with_room(3);
  for (auto field : object) {
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS)
      malformed("a part has a malformed key");
    if (key == "text" || key == "thoughtSignature") {
      part[std::string(key)] = text_of(field.value(), key);
    } else if (key == "thought") {
      bool flag = false;
      if (field.value().get_bool().get(flag) != simdjson::SUCCESS)
        malformed("'thought' is not a flag");
      part["thought"] = flag;
    } else {
      part[std::string(key)] = whole(field.value());
    }
  }
  return part;
}

Json read_content(od::value value) {
  od::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS)
    malformed("a candidate's 'content' is not an object");
  Json content = object_with_room(1);
  for (auto field : object) {
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS)
      malformed("a content has a malformed key");
    if (key != "parts")
      continue;
    od::array parts;
    if (field.value().get_array().get(parts) != simdjson::SUCCESS)
      malformed("'parts' is not a list");
    Json list = Json::array();
    for (auto part : parts) {
      od::value item;
      if (part.get(item) != simdjson::SUCCESS)
        malformed("a part is not JSON");
      list.push_back(read_part(item));
    }
    content["parts"] = std::move(list);
  }
  return content;
}

Json read_candidate(od::value value) {
  od::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS)
    malformed("a candidate is not an object");
  Json candidate = object_with_room(4);
  for (auto field : object) {
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS)
      malformed("a candidate has a malformed key");
    if (key == "content") {
      candidate["content"] = read_content(field.value());
    } else if (key == "finishReason" || key == "finishMessage") {
      candidate[std::string(key)] = text_of(field.value(), key);
    } else if (key == "groundingMetadata") {
      candidate["groundingMetadata"] = whole(field.value());
    }
  }
  return candidate;
}

// The counts alone; a count of the wrong kind, or usage that is no object,
// is kept as sent for the caller's usage check to judge: odd usage never
// ends a stream that answered.
Json read_usage(od::value value) {
  od::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS)
    malformed("'usageMetadata' is not JSON");
  if (type != od::json_type::object)
    return whole(value);
  od::object object;
  if (value.get_object().get(object) != simdjson::SUCCESS)
    malformed("'usageMetadata' is not an object");
  Json usage = object_with_room(kUsageCounts.size());
  for (auto field : object) {
    std::string_view key;
    if (field.unescaped_key().get(key) != simdjson::SUCCESS)
      malformed("'usageMetadata' has a malformed key");
    for (std::string_view count : kUsageCounts) {
      if (key != count)
        continue;
      od::value value = field.value();
      std::uint64_t number = 0;
      if (value.get_uint64().get(number) == simdjson::SUCCESS)
        usage[std::string(key)] = number;
      else
        usage[std::string(key)] = whole(value);
      break;
    }
  }
  return usage;
}

class ChunkReader {
 public:
  Json read(const std::string& data) {
    // Room for the padding first, so that a larger chunk is copied once.
    buffer_.reserve(data.size() + simdjson::SIMDJSON_PADDING);
    buffer_.assign(data);
    Json chunk = object_with_room(3);
    try {
      od::document document;
      if (parser_.iterate(buffer_.data(), buffer_.size(), buffer_.capacity()).get(document) !=
          simdjson::SUCCESS) {
        malformed("it is not JSON");
      }
      od::object object;
      if (document.get_object().get(object) != simdjson::SUCCESS)
        malformed("it is not a JSON object");
      for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key) != simdjson::SUCCESS)
          malformed("a malformed key");
        if (key == "candidates") {
          od::array candidates;
          if (field.value().get_array().get(candidates) != simdjson::SUCCESS)
            malformed("'candidates' is not a list");
          Json list = Json::array();
          for (auto candidate : candidates) {
            od::value item;
            if (candidate.get(item) != simdjson::SUCCESS)
              malformed("a candidate is not JSON");
            list.push_back(read_candidate(item));
          }
          chunk["candidates"] = std::move(list);
        } else if (key == "usageMetadata") {
          chunk["usageMetadata"] = read_usage(field.value());
        } else if (key == "promptFeedback" || key == "error") {
          chunk[std::string(key)] = whole(field.value());
        }
      }
    } catch (const simdjson::simdjson_error& error) {
      malformed(error.what());
    }
    if (auto error = chunk.find("error"); error != chunk.end())
      throw in_stream_error(*error);
    return chunk;
  }

 private:
  od::parser parser_;
  std::string buffer_;
};

}  // namespace

Json read_stream_chunk(const std::string& data) {
  ChunkReader reader;
  return reader.read(data);
}

struct GenerateContentStream::State {
  explicit State(http::ByteStream body) : sse(std::move(body)) {}

  http::SseStream sse;
  ChunkReader reader;
  bool done = false;

  // What one SSE event yields: nothing for one without data. A chunk that
  // cannot be read ends the stream before its error goes on.
  std::optional<Json> take(http::SseEvent event) {
    if (event.data.empty())
      return std::nullopt;
    try {
      return reader.read(event.data);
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
    : PullStream(std::make_unique<State>(std::move(body))) {}

}  // namespace platform::google_genai
