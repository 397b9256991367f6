// The session object a caller's configuration and tools make, and the
// reading of the audio formats it declares and of audio payloads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/realtime_session/internal/xai_audio_format.hpp"
#include "morv_inference/realtime_session/xai_realtime_session.hpp"
#include "platform/xai/realtime.hpp"
#include "tests/support/scoped_env.hpp"

namespace morv_inference::realtime_session {
namespace {

using morv_core::Json;
using morv_core::Tool;

// The callback ignores its arguments and gives a fixed answer. The tests here read just the name,
// the description and the place of the declaration, so the schema and the result carry no meaning.
Tool named_tool(const std::string& name, const std::string& description) {
  return Tool::from_sync(name, description,
                         Json{{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}},
                         [](const Json&) { return Json("sunny"); });
}

// A caller's key takes the place of the default at the same position, and a new key goes last.
// Only "audio" is merged, and just one level deep: {"output": {"format": {"rate": 48000}}} keeps
// the default "input", but its "output" replaces the default one whole, so the "type" beside the
// rate is gone.
TEST(XaiSessionConfig, CallerKeysReplaceTheDefaultsInPlaceAndAudioMergesOneLevel) {
  struct Case {
    const char* name;
    Json config;
    std::string expected;
  };
  const std::string audio_default =
      R"("audio": {"input": {"format": {"type": "audio/pcm", "rate": 16000}}, )"
      R"("output": {"format": {"type": "audio/pcm", "rate": 24000}}})";
  const std::vector<Case> cases = {
      {"voice only", Json{{"voice", "ara"}},
       R"({"voice": "ara", "instructions": "You are a helpful assistant.", )"
       R"("turn_detection": {"type": "server_vad"}, )" +
           audio_default + "}"},
      {"audio output only", Json{{"audio", {{"output", {{"format", {{"rate", 48000}}}}}}}},
       R"({"voice": "eve", "instructions": "You are a helpful assistant.", )"
       R"("turn_detection": {"type": "server_vad"}, "audio": {"input": {"format": {"type": )"
       R"("audio/pcm", "rate": 16000}}, "output": {"format": {"rate": 48000}}}})"},
      {"audio null", Json{{"audio", nullptr}},
       R"({"voice": "eve", "instructions": "You are a helpful assistant.", )"
       R"("turn_detection": {"type": "server_vad"}, "audio": null})"},
      {"turn detection replaced whole and a new key last",
       Json{{"turn_detection", {{"silence_duration_ms", 300}}}, {"temperature", 0.5}},
       R"({"voice": "eve", "instructions": "You are a helpful assistant.", )"
       R"("turn_detection": {"silence_duration_ms": 300}, )" +
           audio_default + R"(, "temperature": 0.5})"},
  };
  for (const Case& c : cases) {
    // The comparison is on the serialized text, so the order of the keys and the spacing are
    // pinned along with the values.
    EXPECT_EQ(platform::xai::realtime_wire_text(
                  XAIRealtimeSession::_build_config(std::nullopt, c.config)),
              c.expected)
        << c.name;
  }
  // The merge has to work on a copy of the shared defaults. One case above sets this rate to
  // 48000, and a merge in place would leave that value behind for later sessions.
  EXPECT_EQ(DEFAULT_XAI_SESSION_CONFIG["audio"]["output"]["format"]["rate"], 24000);
}

TEST(XaiSessionConfig, ToolsAreAppendedAfterTheCallersOwnDeclarations) {
  Json own = {{"type", "function"}, {"name", "mine"}};
  Json config = {{"tools", Json::array({own})}};
  Json merged = XAIRealtimeSession::_build_config(
      std::vector<Tool>{named_tool("a", "A."), named_tool("b", "B.")}, config);
  ASSERT_EQ(merged["tools"].size(), 3u);
  EXPECT_EQ(merged["tools"][0], own);
  EXPECT_EQ(merged["tools"][1]["name"], "a");
  EXPECT_EQ(merged["tools"][2]["name"], "b");
  // The caller's object still holds its single declaration: the two tools were added to the merged
  // copy.
  EXPECT_EQ(config["tools"].size(), 1u);
  // "voice" is the first default key. "tools" is not among the defaults, so it counts as a new key
  // and lands at the end.
  EXPECT_EQ(merged.items().begin().key(), "voice");
  EXPECT_EQ((--merged.end()).key(), "tools");

  // An empty tool list behaves like no list: the key is left out instead of being sent as an empty
  // array.
  EXPECT_FALSE(
      XAIRealtimeSession::_build_config(std::vector<Tool>{}, std::nullopt).contains("tools"));
  EXPECT_FALSE(XAIRealtimeSession::_build_config(std::nullopt, std::nullopt).contains("tools"));
  // Tools can only be appended to an array, so a "tools" value of another type is refused once
  // there is a tool to add.
  EXPECT_THROW(XAIRealtimeSession::_build_config(std::vector<Tool>{named_tool("a", "A.")},
                                                 Json{{"tools", "x"}}),
               morv_core::TypeError);
  EXPECT_THROW(XAIRealtimeSession::_build_config(std::nullopt, Json::array({1})),
               morv_core::TypeError);
}

TEST(XaiSessionConfig, DeclaredRatesComeFromTheSessionObjectOrTheServiceDefault) {
  const Json base = DEFAULT_XAI_SESSION_CONFIG;
  EXPECT_EQ(internal::xai_declared_pcm_rate(base, "input"), 16000);
  EXPECT_EQ(internal::xai_declared_pcm_rate(base, "output"), 24000);
  Json no_audio = base;
  // A caller can null the audio section, as the merge test shows. The reader then falls back to
  // 24000, even for input, where the default object declares 16000.
  no_audio["audio"] = nullptr;
  EXPECT_EQ(internal::xai_declared_pcm_rate(no_audio, "input"), 24000);
  Json no_rate = base;
  no_rate["audio"]["input"]["format"].erase("rate");
  EXPECT_EQ(internal::xai_declared_pcm_rate(no_rate, "input"), 24000);
  Json mulaw = base;
  // The assignment replaces the whole format, so the type alone causes the refusal: a format other
  // than PCM has no PCM rate to report.
  mulaw["audio"]["input"]["format"] = {{"type", "audio/pcmu"}};
  EXPECT_THROW(internal::xai_declared_pcm_rate(mulaw, "input"), morv_core::ValueError);
  Json bad_rate = base;
  bad_rate["audio"]["output"]["format"]["rate"] = "fast";
  EXPECT_THROW(internal::xai_declared_pcm_rate(bad_rate, "output"), morv_core::ValueError);
}

// The reader has three outcomes that callers must keep apart: bytes, an empty string for a payload
// without audio, and nullopt for one that cannot be decoded.
TEST(XaiAudioPayload, IsReadAsStrictBase64) {
  EXPECT_EQ(internal::xai_decode_audio_payload(Json("AQIDBA==")),
            std::string("\x01\x02\x03\x04", 4));
  // Null, false, zero and an empty object count as no audio, just like the empty string, and are
  // not decoding failures.
  for (const Json& empty : {Json(""), Json(nullptr), Json(false), Json(0), Json::object()}) {
    EXPECT_EQ(internal::xai_decode_audio_payload(empty), std::string()) << empty.dump();
  }
  // Nothing is repaired before decoding: an inner space, a trailing newline, short padding, a
  // foreign character and data after the padding are each refused. The number 12 is refused too,
  // although 0 above reads as empty.
  for (const Json& bad : {Json("AQID BA=="), Json("AQIDBA==\n"), Json("AQIDBA="), Json("AQ*DBA=="),
                          Json("AQIDBA=A"), Json(12)}) {
    EXPECT_EQ(internal::xai_decode_audio_payload(bad), std::nullopt) << bad.dump();
  }
}

TEST(XaiSessionConstruction, TheKeyComesFromTheArgumentOrTheEnvironmentAndNeverShows) {
  // The capture must exist before the first session, because the constructor itself logs the
  // notice that is counted below.
  morv_core::LogCapture logs;
  {
    morv_test::ScopedEnv env("XAI_API_KEY", "env-secret");
    XAIRealtimeSession from_env("grok-voice-think-fast-1.0");
    // An empty key argument does not make the constructor throw while the variable is set.
    XAIRealtimeSession from_empty("m", "");
    XAIRealtimeSession given("m", "arg-secret");
    EXPECT_EQ(from_env.repr(), "XAIRealtimeSession(model_name='grok-voice-think-fast-1.0')");
    EXPECT_EQ(given.repr().find("secret"), std::string::npos);
  }
  {
    morv_test::ScopedEnv unset("XAI_API_KEY", nullptr);
    // A try block is used because the whole message is compared, not only the type of the
    // exception.
    try {
      XAIRealtimeSession missing("m");
      FAIL() << "no key was accepted";
    } catch (const morv_core::ValueError& error) {
      EXPECT_STREQ(error.what(),
                   "If `api_key` is not provided, the `XAI_API_KEY` environment variable must "
                   "be set.");
    }
  }
  const std::vector<std::string> infos = logs.messages(morv_core::LogLevel::kInfo);
  ASSERT_FALSE(infos.empty());
  EXPECT_EQ(infos.front(),
            "The 'XAIRealtimeSession' class is currently in beta and may be subject to changes in "
            "the future.\nIt is intended only for quick prototyping in local environments.\n"
            "Please avoid using it in production environments.");
  // The notice comes before the missing key is reported.
  EXPECT_EQ(logs.count(morv_core::LogLevel::kInfo, "currently in beta"), 4u);
  // Both test keys contain the word "secret", so one search covers the argument and the
  // environment.
  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.message.find("secret"), std::string::npos) << record.message;
  }
}

TEST(XaiSessionConstruction, AMissingWebsocketClientIsReportedAfterTheBetaNotice) {
  morv_core::LogCapture logs;
  // The package is hidden only while this object lives, so it has to outlast the constructor call
  // below.
  morv_core::HideOptionalPackageForTesting hide("websockets");
  EXPECT_THROW(XAIRealtimeSession("m", "k"), morv_core::ImportError);
  EXPECT_EQ(logs.count(morv_core::LogLevel::kInfo, "currently in beta"), 1u);
}

TEST(XaiSessionConstruction, ToolsAreKeyedByNameAndUnsupportedFormatsAreRefused) {
  XAIRealtimeSession session("m", "k",
                             std::vector<Tool>{named_tool("a", "first"), named_tool("a", "second"),
                                               named_tool("b", "B.")});
  // A repeated name keeps one entry, and the later tool wins.
  ASSERT_EQ(session.tool_dict.size(), 2u);
  EXPECT_EQ(session.tool_dict.at("a").description(), "second");
  // The caller's order, not the names' order.
  XAIRealtimeSession reversed("m", "k",
                              std::vector<Tool>{named_tool("zeta", "Z."), named_tool("alpha", "A."),
                                                named_tool("zeta", "Z again.")});
  std::vector<std::string> names;
  for (const Tool& tool : reversed.tool_dict) {
    names.push_back(tool.name() + ": " + tool.description().value_or(""));
  }
  // The replacement keeps the place of the first "zeta": its description comes from the third
  // tool, yet it still precedes "alpha".
  EXPECT_EQ(names, (std::vector<std::string>{"zeta: Z again.", "alpha: A."}));
  // The declarations in the config are not reduced by name: both tools called "a" are listed,
  // while tool_dict holds two entries.
  EXPECT_EQ(session.config["tools"].size(), 3u);
  // The format is checked in the constructor, so a bad one fails before a connection is attempted.
  EXPECT_THROW(
      XAIRealtimeSession("m", "k", std::nullopt,
                         Json{{"audio", {{"input", {{"format", {{"type", "audio/pcma"}}}}}}}}),
      morv_core::ValueError);
}

}  // namespace
}  // namespace morv_inference::realtime_session
