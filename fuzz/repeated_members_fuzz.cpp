// Every stream reader against the full parser on events with repeated
// names: an event the full parser reads is written out again with earlier
// copies of its members (of another kind, incomplete or sound, just before
// the member or at its object's start), and each reader must read it as it
// reads the tree `morv_core::parse_json` makes of it, written with one copy
// of each name (the last value, where the first copy stood). Both end
// alike: the same reading, or the same kind of error.
//
// The input's first byte picks the reader, the next eight choose the earlier
// copies (in turn, member by member), and the rest is the event.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/anthropic/message_stream.hpp"
#include "platform/aws/converse_delta.hpp"
#include "platform/google_genai/stream.hpp"
#include "platform/http/byte_stream.hpp"
#include "platform/openai/chat_completion_chunk.hpp"
#include "platform/openai/events.hpp"
#include "platform/raw_provider_error.hpp"
#include "platform/realtime_event_reader.hpp"

namespace {

using morv_core::Json;

// Writes a value as `Json::dump` does, with an earlier copy before some of
// its objects' members.
class Repeater {
 public:
  explicit Repeater(std::string_view choices) : choices_(choices) {}

  std::string write(const Json& value) {
    std::string out;
    write(value, out);
    return out;
  }

 private:
  std::uint8_t next() {
    if (choices_.empty())
      return 0;
    return static_cast<std::uint8_t>(choices_[turn_++ % choices_.size()]);
  }

  void write(const Json& value, std::string& out) {
    if (value.is_array()) {
      out += '[';
      for (std::size_t i = 0; i < value.size(); ++i) {
        out += i == 0 ? "" : ",";
        write(value[i], out);
      }
      out += ']';
      return;
    }
    if (!value.is_object()) {
      out += value.dump();
      return;
    }
    // Earlier copies stand just before the member, or at the object's start.
    std::vector<std::string> front;
    std::vector<std::string> members;
    for (const auto& [key, member] : value.items()) {
      const std::string name = Json(key).dump() + ":";
      const std::uint8_t choice = next();
      if ((choice & 1) != 0)
        ((choice & 0x80) != 0 ? front : members)
            .push_back(name + earlier_copy(member, choice >> 1));
      std::string written = name;
      write(member, written);
      members.push_back(std::move(written));
    }
    front.insert(front.end(), members.begin(), members.end());
    out += '{';
    for (std::size_t i = 0; i < front.size(); ++i)
      out += (i == 0 ? "" : ",") + front[i];
    out += '}';
  }

  // A value of another kind, an incomplete copy (the last member or
  // element left out), or a sound one whose texts differ.
  static std::string earlier_copy(const Json& real, unsigned choice) {
    static const char* const kOthers[] = {
        R"("x")", "5", "-1.5", "false", "null", "[]", "{}", R"(["x"])", "[{}]", R"({"a":[1]})",
    };
    constexpr std::size_t kCount = std::size(kOthers);
    if (choice % (kCount + 2) < kCount)
      return kOthers[choice % (kCount + 2)];
    if (choice % (kCount + 2) == kCount && (real.is_object() || real.is_array()) && !real.empty()) {
      Json incomplete = real;
      if (real.is_object())
        incomplete.erase(std::prev(incomplete.end()).key());
      else
        incomplete.erase(incomplete.size() - 1);
      return incomplete.dump();
    }
    return decoy_texts(real).dump();
  }

  static Json decoy_texts(const Json& value) {
    if (value.is_string())
      return "DECOY";
    Json out = value;
    if (value.is_object() || value.is_array()) {
      for (auto& member : out)
        member = decoy_texts(member);
    }
    return out;
  }

  std::string_view choices_;
  std::size_t turn_ = 0;
};

std::string text_of(const std::optional<std::string>& text) {
  return text ? "\"" + *text + "\"" : "-";
}

std::string chat(const std::string& text) {
  const platform::openai::ChatCompletionChunk chunk = platform::openai::ChunkReader().read(text);
  std::string out = chunk.error.dump() + chunk.usage.dump() + chunk.provider.dump();
  for (const auto& choice : chunk.choices) {
    out += " choice " + std::to_string(choice.index) + (choice.has_delta ? " delta" : "") +
           text_of(choice.role) + text_of(choice.content) + text_of(choice.reasoning_content) +
           text_of(choice.reasoning) + text_of(choice.refusal) + choice.annotations.dump() +
           text_of(choice.finish_reason);
    for (const auto& call : choice.tool_calls) {
      out += " call " + (call.index ? std::to_string(*call.index) : "-") + text_of(call.id) +
             text_of(call.type) + text_of(call.name) + text_of(call.arguments);
    }
  }
  return out;
}

std::string genai(const std::string& text) {
  const auto chunk = platform::google_genai::read_stream_chunk(text);
  std::string out = chunk.to_json().dump();
  for (const auto& candidate :
       chunk.candidates.value_or(std::vector<platform::google_genai::StreamCandidate>{})) {
    out += candidate.has_content ? " content" : " none";
  }
  return out;
}

std::string bedrock(const std::string& text) {
  platform::aws::ConverseDeltaReader reader;
  const platform::aws::ConverseDelta delta = reader.read(text);
  return std::string(delta.text) + "/" +
         (delta.tool_input ? std::string(*delta.tool_input) : std::string("-"));
}

std::string responses(const std::string& text) {
  const platform::openai::ServerEvent event = platform::openai::parse_server_event(text);
  return event.type() + " " + std::string(event.delta_view().value_or("-"));
}

std::string realtime(const std::string& text) {
  platform::RealtimeEventReader reader;
  if (!reader.read_in_place(text, 0))
    return "declined";
  std::string out;
  for (const auto* member : {&reader.type(), &reader.delta()}) {
    out += std::to_string(static_cast<int>(member->kind)) + ":" + std::string(member->text) + " ";
  }
  return out;
}

// The stream's events and its snapshot, after a message and a text block
// have started.
std::string anthropic(const std::string& text) {
  const std::string body =
      "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\","
      "\"content\":[],\"usage\":{\"input_tokens\":1}}}\n\n"
      "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
      "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
      "event: content_block_delta\ndata: " +
      text + "\n\n";
  std::string out;
  morv_fuzz::run([&]() -> boost::asio::awaitable<void> {
    platform::anthropic::MessageStream stream(platform::http::ByteStream::from_chunks({body}));
    try {
      while (auto event = co_await stream.next()) {
        out += event->type + "/" + event->delta_type + "/" + std::string(event->delta()) + "/" +
               (event->index ? std::to_string(*event->index) : "-") + " ";
      }
    } catch (const std::exception&) {
      out += "snapshot " + stream.snapshot().dump();
      throw;
    }
    out += "snapshot " + stream.snapshot().dump();
  });
  return out;
}

using Reader = std::string (*)(const std::string&);
constexpr Reader kReaders[] = {chat, genai, bedrock, anthropic, responses, realtime};

// What the reader made of the event: its reading, or the kind of its error.
std::string outcome(Reader read, const std::string& text) {
  try {
    return read(text);
  } catch (const platform::RawProviderError& error) {
    return "raised " + error.class_path();
  } catch (const std::exception& error) {
    if (!morv_fuzz::is_library_error(error))
      std::abort();  // a raw JSON-library or simdjson error escaped
    return std::string("raised ") + typeid(error).name();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const Reader read = kReaders[morv_fuzz::take_byte(input) % std::size(kReaders)];
  const std::string_view choices = input.substr(0, std::min<std::size_t>(8, input.size()));
  input.remove_prefix(choices.size());
  Json tree;
  try {
    tree = morv_core::parse_json(input);
  } catch (const std::exception&) {
    return 0;  // the other targets hold the readers to malformed text
  }
  const std::string repeated = Repeater(choices).write(tree);
  // Each name once, where its first copy stood, with its last value.
  const std::string once = morv_core::parse_json(repeated).dump();
  const std::string read_repeated = outcome(read, repeated);
  const std::string read_once = outcome(read, once);
  if (read_repeated != read_once) {
    std::fprintf(stderr, "%s\n  gives %s\n%s\n  gives %s\n", repeated.c_str(),
                 read_repeated.c_str(), once.c_str(), read_once.c_str());
    std::abort();  // a repeated name read otherwise than the full parser keeps it
  }
  return 0;
}
