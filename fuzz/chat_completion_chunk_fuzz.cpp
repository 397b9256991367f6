// One Chat Completions chunk's data from any server reached through a base
// URL: the reader hands back a chunk or raises one of the library's own
// errors, never a raw simdjson or JSON-library exception; what it hands back
// can be printed; and a reader that has read other chunks (whole or broken)
// reads this one as a fresh reader does, into a chunk anew, one read before,
// or one that views the text as a stream's does.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "morv_core/json.hpp"
#include "platform/openai/chat_completion_chunk.hpp"
#include "platform/padded_json.hpp"

namespace {

using morv_core::Json;

Json text_or_null(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json();
}

Json number_or_null(const std::optional<std::int64_t>& number) {
  return number ? Json(*number) : Json();
}

// Everything the reader took from the chunk, as one value to compare.
Json described(const platform::openai::ChatCompletionChunk& chunk) {
  Json choices = Json::array();
  for (const auto& choice : chunk.choices) {
    Json calls = Json::array();
    for (const auto& call : choice.tool_calls) {
      calls.push_back(
          Json::array({number_or_null(call.index), text_or_null(call.id), text_or_null(call.type),
                       text_or_null(call.name), text_or_null(call.arguments)}));
    }
    choices.push_back(
        Json::array({choice.index, choice.has_delta, text_or_null(choice.role),
                     text_or_null(choice.content), text_or_null(choice.reasoning_content),
                     text_or_null(choice.reasoning), text_or_null(choice.refusal), std::move(calls),
                     choice.annotations, text_or_null(choice.finish_reason)}));
  }
  return Json::array({std::move(choices), chunk.error, chunk.usage, chunk.provider});
}

struct Outcome {
  bool raised = false;
  Json chunk;

  bool operator==(const Outcome&) const = default;
};

// How a chunk is read: anew, or into one read before as a stream reads it
// (from text followed by the parser's padding, viewed rather than copied).
enum class Way { kAnew, kInPlace };

Outcome read(platform::openai::ChunkReader& reader, std::string_view data, Way way = Way::kAnew,
             platform::openai::ChatCompletionChunk* into = nullptr) {
  Outcome outcome;
  std::string padded;
  try {
    platform::openai::ChatCompletionChunk fresh;
    if (way == Way::kInPlace) {
      platform::assign_padded(padded, data);
      reader.read_in_place(padded, *into);
    } else {
      fresh = reader.read(std::string(data));
    }
    const platform::openai::ChatCompletionChunk& chunk = way != Way::kAnew ? *into : fresh;
    if (chunk.data() != data)
      std::abort();
    outcome.chunk = described(chunk);
    // The whole chunk, parsed on demand, must be readable or a clear error.
    try {
      (void)chunk.json();
    } catch (const std::exception& error) {
      if (!morv_fuzz::is_library_error(error))
        std::abort();
    }
  } catch (const std::exception& error) {
    if (!morv_fuzz::is_library_error(error))
      std::abort();
    outcome.raised = true;
  }
  // Whatever was read is text an application can print.
  (void)outcome.chunk.dump();
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  platform::openai::ChunkReader fresh;
  const Outcome first = read(fresh, input);
  platform::openai::ChunkReader used;
  const std::string_view before =
      R"({"choices":[{"index":0,"delta":{"content":"a longer fragment read first",)"
      R"("tool_calls":[{"index":0,"function":{"arguments":"{\"a\":"}}]}},{"index":1}],)"
      R"("usage":{"total_tokens":3},"provider":"p","error":null})";
  read(used, before);
  read(used, input.substr(0, input.size() / 2));
  if (read(used, input) != first)
    std::abort();
  // Read into a chunk that held others, the chunk says what a new one says.
  platform::openai::ChatCompletionChunk kept;
  read(used, before, Way::kInPlace, &kept);
  read(used, input.substr(0, input.size() / 2), Way::kInPlace, &kept);
  if (read(used, input, Way::kInPlace, &kept) != first)
    std::abort();
  return 0;
}
