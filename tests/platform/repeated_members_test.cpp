// Every stream reader reads a member repeated in an event as the tree of
// `morv_core::parse_json` holds it, and as the providers' SDKs read it: by
// its last value. Each case hides a decoy in an earlier copy.
#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "platform/anthropic/client.hpp"
#include "platform/anthropic/messages.hpp"
#include "platform/aws/converse_delta.hpp"
#include "platform/google_genai/stream.hpp"
#include "platform/openai/chat_completion_chunk.hpp"
#include "platform/openai/events.hpp"
#include "platform/raw_provider_error.hpp"
#include "platform/realtime_event_reader.hpp"
#include "tests/support/provider_server.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;

std::string responses(const std::string& text) {
  const platform::openai::ServerEvent event = platform::openai::parse_server_event(text);
  return event.type() + " " + std::string(event.delta_view().value_or("(none)"));
}

std::string chat(const std::string& text) {
  const platform::openai::ChatCompletionChunk chunk = platform::openai::ChunkReader().read(text);
  std::string out = std::to_string(chunk.choices.size()) + " choice";
  for (const auto& choice : chunk.choices) {
    out += " " + choice.content.value_or("(none)") + "/" + choice.role.value_or("(none)") + "/" +
           std::to_string(choice.tool_calls.size()) + " calls";
  }
  return out;
}

boost::asio::awaitable<std::string> snapshot_text(platform::anthropic::AsyncAnthropic& client,
                                                  Json params) {
  auto stream = co_await client.beta().messages().stream(std::move(params));
  while (co_await stream.next()) {
  }
  co_return stream.snapshot()["content"][0]["text"].get<std::string>();
}

// The text of the block the delta grew, read from the stream's snapshot.
std::string anthropic(const std::string& text) {
  morv_test::ProviderServer server("");
  server.reply(
      "POST", "/v1/messages",
      morv_test::Reply::sse(
          {"event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m\","
           "\"content\":[],\"usage\":{\"input_tokens\":1}}}\n\n"
           "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
           "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\n"
           "event: content_block_delta\ndata: " +
           text + "\n\n"}));
  platform::anthropic::ClientOptions options;
  options.api_key = morv_core::SecretString("sk-ant-test");
  options.base_url = server.base_url();
  platform::anthropic::AsyncAnthropic client(options);
  return morv_test::run(
      snapshot_text(client, {{"model", "m"}, {"max_tokens", 1}, {"messages", Json::array()}}));
}

std::string genai(const std::string& text) {
  const auto chunk = platform::google_genai::read_stream_chunk(text);
  std::string out = std::to_string(chunk.candidates ? chunk.candidates->size() : 0) + " candidate";
  for (const auto& candidate :
       chunk.candidates.value_or(std::vector<platform::google_genai::StreamCandidate>{})) {
    for (const auto& part :
         candidate.parts.value_or(std::vector<platform::google_genai::StreamPart>{})) {
      out += " " + part.text.value_or("(none)");
    }
  }
  if (chunk.usage) {
    out += " usage " + chunk.usage->to_json().dump() + (chunk.usage->as_sent ? " as sent" : "");
  }
  return out;
}

std::string bedrock(const std::string& text) {
  platform::aws::ConverseDeltaReader reader;  // the delta views its buffer
  const platform::aws::ConverseDelta delta = reader.read(text);
  return std::string(delta.text) + "/" + std::string(delta.tool_input.value_or("(none)"));
}

std::string realtime(const std::string& text) {
  platform::RealtimeEventReader reader;
  if (!reader.read_in_place(text, 0)) {
    return "declined";
  }
  return std::string(reader.type().text) + " " +
         (reader.delta().is_text() ? std::string(reader.delta().text) : "(none)");
}

std::string outcome(const std::function<std::string(const std::string&)>& read,
                    const std::string& text) {
  try {
    return read(text);
  } catch (const platform::RawProviderError& error) {
    return "raised " + error.class_path() + ": " + error.what();
  } catch (const std::exception& error) {
    return std::string("raised ") + error.what();
  }
}

TEST(RepeatedMembers, EveryReaderKeepsTheLastValue) {
  struct Case {
    const char* reader;
    std::function<std::string(const std::string&)> read;
    std::string text;
    std::string expected;
  };
  const std::string delta_type = R"({"type":"response.output_text.delta",)";
  const std::string block_delta = R"({"type":"content_block_delta","index":0,)";
  const std::vector<Case> cases = {
      {"responses", responses, delta_type + R"("delta":"DECOY","delta":"kept"})",
       "response.output_text.delta kept"},
      {"responses", responses, delta_type + R"("delta":"DECOY","pad":"\n","delta":"kept"})",
       "response.output_text.delta kept"},
      {"responses", responses, delta_type + R"("delta":"DECOY","delta":{"a":1}})",
       "response.output_text.delta (none)"},
      {"responses", responses, R"({"type":"DECOY","delta":"x","type":"response.refusal.delta"})",
       "response.refusal.delta x"},
      {"chat", chat,
       R"({"choices":[{"index":0,"delta":{"content":"DECOY"}}],)"
       R"("choices":[{"index":0,"delta":{"content":"kept"}}]})",
       "1 choice kept/(none)/0 calls"},
      {"chat", chat,
       R"({"choices":[{"index":0,"delta":{"content":"DECOY"}},{"index":1}],"choices":null})",
       "0 choice"},
      {"chat", chat,
       R"({"choices":[{"index":0,"delta":{"content":"DECOY","role":"assistant",)"
       R"("tool_calls":[{"index":0}]},"delta":{"content":"kept"}}]})",
       "1 choice kept/(none)/0 calls"},
      {"chat", chat,
       R"({"choices":[{"delta":{"content":"DECOY","content":"kept",)"
       R"("tool_calls":[{"index":0},{"index":1}],"tool_calls":[{"index":2}]}}]})",
       "1 choice kept/(none)/1 calls"},
      {"anthropic", anthropic,
       block_delta + R"("delta":{"type":"text_delta","text":"DECOY","text":"kept"}})", "kept"},
      {"anthropic", anthropic,
       block_delta + R"("delta":{"type":"text_delta","text":"DECOY"},)" +
           R"("delta":{"type":"text_delta","text":"kept"}})",
       "kept"},
      {"anthropic", anthropic,
       block_delta + R"("delta":{"type":"thinking_delta","type":"text_delta","text":"kept"}})",
       "kept"},
      {"genai", genai,
       R"({"candidates":[{"content":{"parts":[{"text":"DECOY"}]}},{"index":1}],)"
       R"("candidates":[{"content":{"parts":[{"text":"kept"}]}}]})",
       "1 candidate kept"},
      {"genai", genai, R"({"candidates":[{"content":{"parts":[{"text":"DECOY","text":"kept"}]}}]})",
       "1 candidate kept"},
      {"genai", genai,
       R"({"candidates":[{"content":{"parts":[{"text":"DECOY"}]},)"
       R"("content":{"parts":[{"text":"kept"}]}}]})",
       "1 candidate kept"},
      {"bedrock", bedrock, R"({"delta":{"text":"DECOY","text":"kept"}})", "kept/(none)"},
      {"bedrock", bedrock, R"({"delta":{"text":"DECOY"},"delta":{"toolUse":{"input":"{}"}}})",
       "/{}"},
      {"bedrock", bedrock, R"({"delta":{"toolUse":{},"toolUse":{"input":"{\"a\":"}}})", "/{\"a\":"},
      {"bedrock", bedrock, R"({"delta":{"toolUse":{"input":"DECOY"},"toolUse":{"input":"kept"}}})",
       "/kept"},
      {"bedrock", bedrock, R"({"delta":{"toolUse":{"input":"DECOY"},"toolUse":{}}})",
       "raised httpx.RemoteProtocolError: Malformed contentBlockDelta event: its \"toolUse\" has "
       "no "
       "\"input\"."},
      {"realtime", realtime, R"({"type":"a","delta":"DECOY","delta":"kept"})", "a kept"},
      {"realtime", realtime, R"({"type":"a","delta":"DECOY","delta":[1]})", "a (none)"},
      // An earlier copy of another kind, or incomplete, before a sound last one.
      {"responses", responses, delta_type + R"("delta":{"a":1},"delta":"kept"})",
       "response.output_text.delta kept"},
      {"chat", chat, R"({"choices":["x"],"choices":[{"index":0,"delta":{"content":"kept"}}]})",
       "1 choice kept/(none)/0 calls"},
      {"chat", chat, R"({"choices":false,"choices":null})", "0 choice"},
      {"chat", chat,
       R"({"choices":[{"index":"x","delta":5,"index":0,"delta":{"content":"kept"}}]})",
       "1 choice kept/(none)/0 calls"},
      {"chat", chat,
       R"({"choices":[{"delta":{"content":1,"tool_calls":[{"index":"x"}],"content":"kept",)"
       R"("tool_calls":[{"index":0}]}}]})",
       "1 choice kept/(none)/1 calls"},
      {"anthropic", anthropic,
       block_delta + R"("delta":[1],"delta":{"type":"text_delta"},)" +
           R"("delta":{"type":"text_delta","text":"kept"}})",
       "kept"},
      {"anthropic", anthropic,
       R"({"type":"content_block_delta","index":"x","index":0,)"
       R"("delta":{"type":"text_delta","text":5,"text":"kept"}})",
       "kept"},
      {"anthropic", anthropic, block_delta + R"("delta":{"type":"text_delta","text":""}})", ""},
      {"genai", genai,
       R"({"candidates":{"a":1},"candidates":[{"content":{"parts":[{"text":"kept"}]}}]})",
       "1 candidate kept"},
      {"genai", genai,
       R"({"candidates":[{"content":[],"content":{"parts":"x","parts":[{"text":5,"text":"kept"}]}}]})",
       "1 candidate kept"},
      {"genai", genai,
       R"({"usageMetadata":{"candidatesTokenCount":{},"promptTokenCount":2,)"
       R"("candidatesTokenCount":1}})",
       R"(0 candidate usage {"promptTokenCount":2,"candidatesTokenCount":1})"},
      {"bedrock", bedrock, R"({"delta":"x","delta":{"text":"kept"}})", "kept/(none)"},
      {"bedrock", bedrock,
       R"({"delta":{"text":false,"toolUse":[],"text":"kept","toolUse":{"input":5,"input":"{}"}}})",
       "kept/{}"},
      {"realtime", realtime, R"({"type":["a"],"type":"a","delta":{},"delta":"kept"})", "a kept"},
      // Two values in one event.
      {"responses", responses, delta_type + R"("delta":"x"} {})",
       "raised Malformed server event: Unexpected trailing content in the JSON input."},
      {"chat", chat, R"({"choices":[]} {"choices":[]})",
       "raised Malformed chat completion chunk: extra data after the JSON object."},
      {"anthropic", anthropic, block_delta + R"("delta":{"type":"text_delta","text":"x"}} {})",
       "raised Malformed server event: Unexpected trailing content in the JSON input."},
      {"genai", genai, R"({"candidates":[]} {"candidates":[]})",
       "raised google.genai.errors.APIError: Malformed stream chunk: Unexpected trailing content "
       "in the JSON input.."},
      {"bedrock", bedrock, R"({"delta":{"text":"x"}} {"delta":{"text":"y"}})",
       "raised httpx.RemoteProtocolError: Malformed contentBlockDelta event: the payload is not "
       "JSON (Unexpected trailing content in the JSON input.)."},
      {"realtime", realtime, R"({"type":"a"} {"type":"b"})", "declined"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(c.read, c.text), c.expected) << c.reader << ": " << c.text;
  }
}

}  // namespace
