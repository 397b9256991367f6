/*
 * Checks the translation between the program's own Live API values and the JSON exchanged with the
 * service. Outgoing, a snake_case configuration becomes one camelCase setup message, and text,
 * blobs and tool responses each become a complete JSON message. Incoming, message text is parsed
 * into a structure whose parts can be absent. The two directions treat bad input differently: a
 * bad configuration entry throws, while a wrongly typed member of a server message is dropped and
 * the rest is kept. The tests share no state and can run in any order.
 */
#include "platform/google_genai/live_messages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "morv_core/errors.hpp"

namespace platform::google_genai {
namespace {

using morv_core::Json;

// Dumping and parsing again gives a plain nlohmann::json, which sorts object members by key, so
// comparing two results ignores member order. Array order still counts.
nlohmann::json unordered_json(const Json& value) {
  return nlohmann::json::parse(value.dump());
}

TEST(LiveSetupTest, ConfigurationEntriesBecomeTheSetupMembersTheServiceReads) {
  const Json config = Json::parse(R"({
      "response_modalities": ["AUDIO"],
      "temperature": 0.4,
      "speech_config": {"voice_config": {"prebuilt_voice_config": {"voice_name": "Kore"}}},
      "system_instruction": "Be brief.",
      "tools": [{"function_declarations": [{"name": "f", "behavior": "NON_BLOCKING",
                 "parameters": {"type": "object",
                                "properties": {"city_name": {"type": "string"}},
                                "required": ["city_name"]}}]}],
      "realtime_input_config": {"automatic_activity_detection": {"disabled": true}},
      "context_window_compression": {"sliding_window": {"target_tokens": 1000}},
      "input_audio_transcription": {},
      "session_resumption": {"handle": null},
      "generation_config": {"max_output_tokens": 64},
      "http_options": {"timeout": 5},
      "proactivity": null})");
  // Top-level generation settings such as temperature join the entries of generation_config in one
  // generationConfig. A plain string instruction is wrapped as a text part. Renaming stops at the
  // function's parameters schema, where city_name is the caller's own name and must match in
  // "required". Null values vanish, so session_resumption becomes an empty object and proactivity
  // disappears, and http_options is not sent.
  EXPECT_EQ(unordered_json(live_setup("models/m", config)), unordered_json(Json::parse(R"({
      "setup": {
        "model": "models/m",
        "generationConfig": {"responseModalities": ["AUDIO"], "temperature": 0.4,
                             "speechConfig": {"voiceConfig": {"prebuiltVoiceConfig":
                                                               {"voiceName": "Kore"}}},
                             "maxOutputTokens": 64},
        "systemInstruction": {"parts": [{"text": "Be brief."}]},
        "tools": [{"functionDeclarations": [{"name": "f", "behavior": "NON_BLOCKING",
                   "parameters": {"type": "object",
                                  "properties": {"city_name": {"type": "string"}},
                                  "required": ["city_name"]}}]}],
        "realtimeInputConfig": {"automaticActivityDetection": {"disabled": true}},
        "contextWindowCompression": {"slidingWindow": {"targetTokens": 1000}},
        "inputAudioTranscription": {},
        "sessionResumption": {}}})")));
}

// In order, the cases are an unknown key, a number where an object belongs, a number as the
// instruction, and an array as the whole configuration.
TEST(LiveSetupTest, UnknownOrMalformedEntriesAreRefused) {
  const char* cases[] = {R"({"response_mode": ["AUDIO"]})", R"({"generation_config": 3})",
                         R"({"system_instruction": 3})", R"([1])"};
  for (const char* config : cases) {
    EXPECT_THROW(live_setup("models/m", Json::parse(config)), morv_core::ValueError) << config;
  }
}

TEST(LiveServerMessageTest, MembersOfTheWrongKindReadAsAbsent) {
  const LiveServerMessage message = parse_live_server_message(R"({
      "serverContent": {"interrupted": "yes", "turnComplete": true,
                        "inputTranscription": {"text": "hi", "finished": 1},
                        "outputTranscription": "bad", "modelTurn": {"parts": []}},
      "toolCall": {"functionCalls": [{"id": 3, "name": "f", "args": {"a": 1}}, {}]},
      "sessionResumptionUpdate": {"newHandle": "h", "resumable": "true"},
      "goAway": {},
      "usageMetadata": {"totalTokenCount": 9}})");
  ASSERT_TRUE(message.server_content);
  EXPECT_FALSE(message.server_content->interrupted);
  EXPECT_TRUE(message.server_content->turn_complete);
  ASSERT_TRUE(message.server_content->input_transcription);
  EXPECT_EQ(message.server_content->input_transcription->text, "hi");
  EXPECT_FALSE(message.server_content->input_transcription->finished);
  EXPECT_FALSE(message.server_content->output_transcription);
  // An empty parts array tests false here, although modelTurn itself was sent.
  EXPECT_FALSE(message.server_content->model_turn_parts);
  ASSERT_TRUE(message.tool_call);
  // The empty object still counts as a call. The assertion is fatal because the indexing below
  // needs both elements.
  ASSERT_EQ(message.tool_call->function_calls.size(), 2u);
  // A numeric id reads as an empty string, and the call keeps its arguments.
  EXPECT_EQ(message.tool_call->function_calls[0].id, "");
  // The inner parentheses stop the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(message.tool_call->function_calls[0].args, (Json{{"a", 1}}));
  // Missing args stay null, which keeps them distinct from an empty object.
  EXPECT_TRUE(message.tool_call->function_calls[1].args.is_null());
  ASSERT_TRUE(message.session_resumption_update);
  EXPECT_FALSE(message.session_resumption_update->resumable);
  // A go-away with no time left omits its duration, and still counts.
  ASSERT_TRUE(message.go_away);
  EXPECT_EQ(message.go_away->time_left, "");
  EXPECT_FALSE(message.setup_complete);
  EXPECT_TRUE(message.warnings.empty());
}

TEST(LiveServerMessageTest, TextThatIsNoJsonObjectIsRefused) {
  // The first two texts are not valid JSON; the other three parse but are not objects.
  for (const char* text : {"", "{", "[]", "\"text\"", "null"}) {
    EXPECT_THROW(parse_live_server_message(text), LiveMessageError) << text;
  }
}

TEST(LiveClientMessagesTest, RealtimeInputAndToolResponsesAreSingleJsonMessages) {
  EXPECT_EQ(Json::parse(live_text_input("say \"hi\"\n")),
            Json::parse(R"({"realtimeInput": {"text": "say \"hi\"\n"}})"));
  // The explicit length of 2 keeps the leading zero byte, at which a plain C string would end.
  // Bytes 00 FF split into the six-bit groups 0, 15 and 60, giving "AP8" plus one pad character.
  EXPECT_EQ(
      Json::parse(live_blob_input("audio", {std::string("\x00\xff", 2), "audio/pcm"})),
      Json::parse(R"({"realtimeInput": {"audio": {"mimeType": "audio/pcm", "data": "AP8="}}})"));
  EXPECT_EQ(Json::parse(live_tool_response(Json::array({{{"id", "c"}}}))),
            Json::parse(R"({"toolResponse": {"functionResponses": [{"id": "c"}]}})"));
}

}  // namespace
}  // namespace platform::google_genai
