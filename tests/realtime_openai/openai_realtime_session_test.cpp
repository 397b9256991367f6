/*
 * Runs whole realtime conversations against a scripted WebSocket server on the local machine and
 * checks what was sent, what reached the output and how the conversation ended. A test gives the
 * server a script mapping a client event to reply actions, builds an input and an output streamer
 * that write to one shared trace, and drives `session.start` to its end. Input events travel
 * through the session to the server's list of client events; replies come back as events collected
 * by the output. Where an AsyncEvent is shared, the output side signals it after the expected
 * number of completed responses and the input side stays open until then. The last tests leave the
 * conversation aside and cover construction, strict base64 decoding and the address built from the
 * base URL.
 */
#include "morv_inference/realtime_session/openai_realtime_session.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/base64.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_core/retry.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/internal/openai_realtime_orchestrator.hpp"
#include "platform/raw_provider_error.hpp"
#include "platform/realtime_event_reader.hpp"
#include "tests/realtime_openai/openai_realtime_fixture.hpp"
#include "tests/support/realtime_streamers.hpp"
#include "tests/support/run.hpp"
#include "tests/support/run_to_end.hpp"
#include "tests/support/scoped_env.hpp"

namespace morv_test::openai_realtime {
namespace {

using morv_core::AsyncEvent;
using morv_core::LogLevel;
using morv_inference::realtime_session::InputStreamers;
using morv_inference::realtime_session::OpenAIRealtimeSession;
using morv_inference::realtime_session::OutputStreamers;
using morv_inference::realtime_session::schema::RealtimeBytes;
using morv_inference::realtime_session::schema::RealtimeDataType;

// Several tests search error texts and log records for exactly this string, so it must stay
// distinctive enough not to turn up there by chance.
constexpr const char* kTestKey = "sk-realtime-test-key";

// `trusted` holds PEM certificates added as extra CAs. Left empty, a TLS server with its own
// certificate fails verification, which is what the untrusted-certificate test relies on.
platform::openai::RealtimeOptions loopback(const RealtimeApiServer& server,
                                           std::vector<std::string> trusted = {}) {
  platform::openai::RealtimeOptions options;
  options.base_url = server.base_url();
  options.tls.extra_ca_pem = std::move(trusted);
  return options;
}

// The recorded answer to a text turn, with one audio delta that decodes.
std::vector<WsAction> recorded_text_reply(const std::string& pcm) {
  std::vector<WsAction> reply;
  for (const Json& event : recorded_server_events("text-turn-audio-reply.jsonl")) {
    const std::string type = event["type"];
    // The reply is sent in answer to "response.create", long after the session was set up, so the
    // recording's session events have no place in it.
    if (type == "session.created" || type == "session.updated") {
      continue;
    }
    // The decodable delta is slipped in just before the "done" event of the audio, so the output
    // sees it after the transcript text and before the response completes.
    if (type == "response.output_audio.done") {
      reply.push_back(send_event(audio_delta(morv_core::base64_encode(pcm))));
    }
    reply.push_back(send_event(event));
  }
  return reply;
}

// Keeps the order in which the events arrived, so callers may index the result; no match gives an
// empty vector.
std::vector<Json> of_type(const std::vector<Json>& events, const std::string& type) {
  std::vector<Json> found;
  for (const Json& event : events) {
    if (event["type"] == type) {
      found.push_back(event);
    }
  }
  return found;
}

std::string bytes_text(const RealtimeBytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// The recorded tool call as the first response, a spoken word as every
// later one; each ends with "response.done".
RealtimeApiServer::Script recorded_tool_call_then_answer() {
  // The counter sits behind a shared pointer because the returned lambda is not mutable and may be
  // copied; all copies then count the same responses.
  auto responses = std::make_shared<int>(0);
  return [responses](const Json& event) {
    std::vector<WsAction> reply;
    // Session updates and conversation items, the tool's output among them, get no reply and do
    // not advance the counter.
    if (event["type"] != "response.create") {
      return reply;
    }
    // The first "response.create" follows the user's question and gets the tool call. The second
    // follows the tool's output and gets the spoken word. A full round trip therefore shows two
    // completed responses.
    if (++*responses == 1) {
      for (const Json& recorded : recorded_server_events("tool-call-and-output.jsonl")) {
        reply.push_back(send_event(recorded));
      }
    } else {
      reply.push_back(send_event(
          recorded_event("text-turn-audio-reply.jsonl", "response.output_audio_transcript.delta")));
    }
    reply.push_back(send_event(recorded_event("text-turn-audio-reply.jsonl", "response.done")));
    return reply;
  };
}

// The streamers are built with a reference to `trace` and the address of `done`, so an instance
// must stay where it is while they are in use. The streamers are declared last and so are released
// first.
struct Conversation {
  Trace trace;
  AsyncEvent done;
  std::shared_ptr<ScriptInput> input;
  std::shared_ptr<CollectOutput> output;
};

TEST(OpenAIRealtimeSession, TextTurnRunsFromInputToOutputAndEndsInOrder) {
  // The same conversation runs over plain and TLS connections, with all state built anew for each,
  // so that the two cannot influence one another.
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    RealtimeApiServer server(tls);
    // The length is given because the bytes include zeros; built from the literal alone, the
    // string would stop after the first byte.
    const std::string pcm("\x01\x00\x02\x00", 4);
    server.script([&](const Json& event) {
      return event["type"] == "response.create" ? recorded_text_reply(pcm)
                                                : std::vector<WsAction>{};
    });
    morv_core::LogCapture capture;
    Conversation c;
    // Input and output get the same event. It fires after one completed response, so the input
    // stays open until the answer has arrived instead of ending the conversation early.
    c.output = std::make_shared<CollectOutput>(c.trace, &c.done, after_text_complete(1));
    c.input = std::make_shared<ScriptInput>(
        c.trace, std::vector<RealtimeEvent>{RealtimeEvent::input_text("hi")}, &c.done);
    std::vector<std::string> trusted;
    if (tls) {
      trusted.push_back(server.raw().certificate_pem());
    }
    OpenAIRealtimeSession session("gpt-realtime", kTestKey, std::nullopt, std::nullopt, {},
                                  loopback(server, trusted));
    morv_test::run(session.start(InputStreamers{c.input}, OutputStreamers{c.output}));

    // Asserted rather than expected, since the next lines index the first handshake.
    ASSERT_EQ(server.raw().handshakes().size(), 1u);
    EXPECT_EQ(server.raw().handshakes()[0].target, "/v1/realtime?model=gpt-realtime");
    // The key travels in the header; the exact target checked above shows that it is not part of
    // the address.
    EXPECT_EQ(server.raw().handshakes()[0].headers.get("Authorization"),
              std::string("Bearer ") + kTestKey);
    // The order matters: the session is configured first, then the user's text becomes a
    // conversation item, and last the model is asked to respond to it.
    std::vector<Json> sent = server.client_events();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], Json::parse(R"({"type":"session.update","session":{"type":"realtime"}})"));
    EXPECT_EQ(sent[1], Json::parse(R"({"type":"conversation.item.create","item":{"type":"message",
        "role":"user","content":[{"type":"input_text","text":"hi"}]}})"));
    EXPECT_EQ(sent[2], Json::parse(R"({"type":"response.create"})"));
    // The end is a closing handshake, not a dropped connection.
    EXPECT_EQ(server.raw().wait_for_close_codes(1), std::vector<std::uint16_t>{1000});

    // The recording's placeholder delta is no base64: a warning, no output.
    ASSERT_EQ(c.output->events.size(), 3u);
    EXPECT_EQ(c.output->events[0], RealtimeEvent::output_text("Hello, how can I a"));
    EXPECT_EQ(c.output->events[1],
              RealtimeEvent::output_audio(RealtimeBytes(pcm.begin(), pcm.end())));
    // The recording's "response.done" becomes this activity, which is also what the stop condition
    // counts.
    EXPECT_EQ(c.output->events[2], RealtimeEvent::activity(RealtimeActivityType::kTextComplete));
    EXPECT_EQ(capture.count(LogLevel::kWarning, "Unable to decode audio payload."), 1u);

    // Every task stopped before the streamers closed, inputs first.
    EXPECT_EQ(c.trace, (Trace{"init input", "init output", "input cancelled", "close input",
                              "close output"}));
    EXPECT_TRUE(capture.contains(LogLevel::kInfo,
                                 "Starting 'OpenAIRealtimeSession' with model: 'gpt-realtime'."));
    EXPECT_TRUE(capture.contains(LogLevel::kInfo, "Conversation ended successfully."));
    // Covers the records of all levels, not just the warnings and infos checked above.
    for (const morv_core::LogRecord& record : capture.records()) {
      EXPECT_EQ(record.message.find(kTestKey), std::string::npos) << record.message;
    }
  }
}

TEST(OpenAIRealtimeSession, UntrustedCertificateFailsTheConnection) {
  RealtimeApiServer server(true);
  Conversation c;
  c.output = std::make_shared<CollectOutput>(c.trace, nullptr, nullptr);
  c.input = std::make_shared<ScriptInput>(c.trace, std::vector<RealtimeEvent>{}, nullptr, false);
  OpenAIRealtimeSession session("gpt-realtime", kTestKey, std::nullopt, std::nullopt, {},
                                loopback(server));
  // A try block instead of EXPECT_THROW, because the error's class and text are checked too. The
  // error arrives bare: the connection fails before the conversation's tasks run, whereas failures
  // during a conversation surface as an ExceptionGroup.
  try {
    morv_test::run(session.start(InputStreamers{c.input}, OutputStreamers{c.output}));
    ADD_FAILURE() << "connected to an untrusted peer";
  } catch (const platform::RawProviderError& error) {
    EXPECT_EQ(error.class_path(), "ssl.SSLCertVerificationError");
    EXPECT_EQ(std::string(error.what()).find(kTestKey), std::string::npos);
  }
  // Nothing was opened, so nothing is initialised or closed.
  EXPECT_TRUE(c.trace.empty());
}

TEST(OpenAIRealtimeSession, RefusedKeyFailsWithoutShowingIt) {
  // Uses the bare WebSocket server because the handshake itself must be refused; no script of
  // events would ever come into play.
  FakeWebSocketServer::Options refusing;
  refusing.reject_status = 401;
  refusing.reject_body =
      R"({"error":{"message":"Incorrect API key provided.","type":"invalid_request_error"}})";
  FakeWebSocketServer server(refusing);
  std::string url = server.url("/v1");
  platform::openai::RealtimeOptions options;
  options.base_url = "http" + url.substr(url.find(':'));
  Conversation c;
  c.output = std::make_shared<CollectOutput>(c.trace, nullptr, nullptr);
  c.input = std::make_shared<ScriptInput>(c.trace, std::vector<RealtimeEvent>{}, nullptr, false);
  morv_core::LogCapture capture;
  OpenAIRealtimeSession session("gpt-realtime", kTestKey, std::nullopt, std::nullopt, {}, options);
  try {
    morv_test::run(session.start(InputStreamers{c.input}, OutputStreamers{c.output}));
    ADD_FAILURE() << "a refused handshake passed";
  } catch (const platform::RawProviderError& error) {
    EXPECT_EQ(error.class_path(), "websockets.exceptions.InvalidStatus");
    EXPECT_EQ(std::string(error.what()).find(kTestKey), std::string::npos) << error.what();
  }
  // Shows that the key did reach the server, so its absence from the error and the log is not
  // simply due to its never having been used.
  EXPECT_EQ(server.handshakes().at(0).headers.get("Authorization"),
            std::string("Bearer ") + kTestKey);
  for (const morv_core::LogRecord& record : capture.records()) {
    EXPECT_EQ(record.message.find(kTestKey), std::string::npos) << record.message;
  }
}

// 1000 and 1001 end the conversation as the far side's choice; any other
// code is the far side failing (1011) or refusing what it was sent (1009).
TEST(OpenAIRealtimeSession, OnlyANormalCloseFromTheFarSideEndsTheConversationNormally) {
  // 4000 lies in the range that RFC 6455 leaves to private use, so it shows that a code the
  // session has no special knowledge of counts as a failure.
  for (const auto& [code, normal] : std::vector<std::pair<std::uint16_t, bool>>{
           {1000, true}, {1001, true}, {1009, false}, {1011, false}, {4000, false}}) {
    SCOPED_TRACE(code);
    RealtimeApiServer server;
    // The init-capture gives the script its own copy of the code, and avoids capturing a
    // structured binding directly, which C++17 does not allow.
    server.script([code = code](const Json& event) {
      std::vector<WsAction> reply;
      if (event["type"] == "response.create") {
        reply.push_back(send_event(recorded_event("text-turn-audio-reply.jsonl",
                                                  "response.output_audio_transcript.delta")));
        // The close follows a text delta and no "response.done", so the conversation is cut off in
        // the middle of a response. Even then the code alone decides whether the end is normal.
        reply.push_back(WsAction::close(code));
      }
      return reply;
    });
    morv_core::LogCapture capture;
    Conversation c;
    c.output = std::make_shared<CollectOutput>(c.trace, nullptr, nullptr);
    c.input = std::make_shared<ScriptInput>(
        c.trace, std::vector<RealtimeEvent>{RealtimeEvent::input_text("hi")}, nullptr, false);
    OpenAIRealtimeSession session("gpt-realtime", kTestKey, std::nullopt, std::nullopt, {},
                                  loopback(server));
    if (normal) {
      morv_test::run(session.start(InputStreamers{c.input}, OutputStreamers{c.output}));
    } else {
      // The failure comes out of the running conversation and is therefore wrapped in a group,
      // unlike a failed connection.
      EXPECT_THROW(
          morv_test::run(session.start(InputStreamers{c.input}, OutputStreamers{c.output})),
          morv_core::ExceptionGroup);
    }
    // Holds for both kinds of ending: a failure must close the streamers as well.
    EXPECT_EQ(c.trace.back(), "close output");
    EXPECT_EQ(capture.contains(LogLevel::kInfo, "Conversation ended successfully."), normal);
  }
}

TEST(OpenAIRealtimeSession, BargeInDropsQueuedOutputAndLaterOutputFlows) {
  RealtimeApiServer server;
  server.script([](const Json& event) {
    std::vector<WsAction> reply;
    if (event["type"] == "response.create") {
      // A1 is taken by the output at once, while A2 waits behind it in the queue. The recorded
      // events that follow carry the user's interruption, which must remove A2.
      reply.push_back(send_event(audio_delta(morv_core::base64_encode("A1"))));
      reply.push_back(send_event(audio_delta(morv_core::base64_encode("A2"))));
      for (const Json& recorded : recorded_server_events("barge-in-and-error.jsonl")) {
        reply.push_back(send_event(recorded));  // speech started, truncated, an error
      }
      // The first message is not JSON at all, the second is valid JSON without a type. Both lead
      // to the same warning, and A3 after them shows that the receive loop carried on.
      reply.push_back(WsAction::text("not json at all"));
      reply.push_back(WsAction::text(R"({"no_type": true})"));
      reply.push_back(send_event(audio_delta(morv_core::base64_encode("A3"))));
      reply.push_back(send_event(recorded_event("text-turn-audio-reply.jsonl", "response.done")));
    }
    return reply;
  });
  morv_core::LogCapture capture;
  Conversation c;
  c.output = std::make_shared<CollectOutput>(c.trace, &c.done, after_text_complete(1));
  // Keeps the output busy with A1 until the interruption comes. Without this it might take A2
  // before the user's speech is noticed, and the result would depend on timing.
  c.output->hold_first_audio_until_interrupted = true;
  c.input = std::make_shared<ScriptInput>(
      c.trace, std::vector<RealtimeEvent>{RealtimeEvent::input_text("tell me a story")}, &c.done);
  OpenAIRealtimeSession session("gpt-realtime", kTestKey, std::nullopt, std::nullopt, {},
                                loopback(server));
  morv_test::run(session.start(InputStreamers{c.input}, OutputStreamers{c.output}));

  // A1 had already been handed to the output, so it stays. A2 was still queued and is missing, and
  // A3 arrived after the interruption and is played.
  const std::vector<RealtimeEvent> expected{
      RealtimeEvent::output_audio(RealtimeBytes{'A', '1'}),
      RealtimeEvent::activity(RealtimeActivityType::kInterruption),
      RealtimeEvent::output_audio(RealtimeBytes{'A', '3'}),
      RealtimeEvent::activity(RealtimeActivityType::kTextComplete)};
  EXPECT_EQ(c.output->events, expected);
  // The two malformed messages are warnings; the error event is ignored.
  EXPECT_EQ(capture.count(LogLevel::kWarning, "not a JSON event"), 2u);
}

TEST(OpenAIRealtimeSession, InputAudioIsResampledTo24kHzAndOtherInputIsSkipped) {
  RealtimeApiServer server;
  server.script([](const Json& event) {
    // A bare "response.done" is enough here: it completes the response and so releases the input,
    // without adding any output to account for.
    return event["type"] == "response.create"
               ? std::vector<WsAction>{send_event(
                     recorded_event("text-turn-audio-reply.jsonl", "response.done"))}
               : std::vector<WsAction>{};
  });
  // One second of a 440 Hz tone at 16 kHz, in ten chunks.
  std::vector<RealtimeEvent> inputs;
  const std::size_t samples_per_chunk = 1600;
  for (int chunk = 0; chunk < 10; ++chunk) {
    RealtimeBytes pcm;
    for (std::size_t i = 0; i < samples_per_chunk; ++i) {
      // Time runs on across chunks, so the tone has no jump at their borders: chunk 3 starts at
      // sample 4800, which is 0.3 s.
      const double t = static_cast<double>(chunk * samples_per_chunk + i) / 16000.0;
      const auto sample = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
      // Samples are 16-bit, low byte first: 8000 is 0x1f40 and becomes 40 1f. The mask also
      // handles negative samples, so -2 becomes fe ff.
      pcm.push_back(static_cast<std::uint8_t>(sample & 0xff));
      pcm.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xff));
    }
    inputs.push_back(RealtimeEvent::input_audio(std::move(pcm)));
  }
  // This and the next two events must produce no message: audio without bytes, an image, and an
  // event marked as audio whose payload is text.
  inputs.push_back(RealtimeEvent::input_audio(RealtimeBytes{}));
  inputs.push_back(RealtimeEvent::input_image(RealtimeBytes{0xff, 0xd8}));
  RealtimeEvent audio_as_text = RealtimeEvent::input_text("not audio");
  // Changing only the type leaves the string payload in place, so the session has to check what
  // the event really holds before treating it as PCM.
  audio_as_text.data_type = RealtimeDataType::kAudio;
  inputs.push_back(audio_as_text);
  inputs.push_back(RealtimeEvent::input_text("that was all"));  // answered once all is read

  Conversation c;
  c.output = std::make_shared<CollectOutput>(c.trace, &c.done, after_text_complete(1));
  c.input = std::make_shared<ScriptInput>(c.trace, inputs, &c.done);
  OpenAIRealtimeSession session("gpt-realtime", kTestKey, std::nullopt, std::nullopt, {},
                                loopback(server));
  morv_test::run(session.start(InputStreamers{c.input}, OutputStreamers{c.output}));

  std::vector<Json> sent = server.client_events();
  std::size_t bytes = 0;
  for (const Json& append : of_type(sent, "input_audio_buffer.append")) {
    // Strict decoding and the even size together show that every append is valid base64 and holds
    // whole 16-bit samples.
    std::optional<std::string> pcm =
        morv_core::base64_decode_strict(append["audio"].get<std::string>());
    ASSERT_TRUE(pcm.has_value());
    EXPECT_EQ(pcm->size() % 2, 0u);
    bytes += pcm->size();
  }
  // 16000 samples become 24000, less what the filter still holds.
  EXPECT_LE(bytes, 48000u);
  // The upper bound is 24000 samples of two bytes. The lower one allows 2400 samples, a tenth of a
  // second, to be missing, which makes 43200 bytes.
  EXPECT_GE(bytes, 48000u - 2 * 2400u);
  // Only the real text became an item, so the mislabelled event was dropped and not sent as text.
  // No commit is sent for the audio either.
  EXPECT_EQ(of_type(sent, "conversation.item.create").size(), 1u);
  EXPECT_EQ(of_type(sent, "input_audio_buffer.commit").size(), 0u);
}

TEST(OpenAIRealtimeSession, ToolCallsRoundTripAndTheModelIsAskedToGoOn) {
  RealtimeApiServer server;
  server.script(recorded_tool_call_then_answer());
  // Declared outside the tool so that the arguments it was called with can be compared once the
  // conversation is over.
  Json seen_arguments;
  auto weather = morv_core::Tool::from_sync(
      "get_weather", "Reports the weather.",
      Json::parse(R"({"type":"object","properties":{"location":{"type":"string"}}})"),
      [&](const Json& arguments) {
        seen_arguments = arguments;
        return Json::parse(R"({"temperature": 22, "unit": "celsius"})");
      });
  Conversation c;
  // Two completions are awaited: the response that carries the tool call and the one that follows
  // the tool's result. Stopping after the first would end the conversation before the model could
  // go on.
  c.output = std::make_shared<CollectOutput>(c.trace, &c.done, after_text_complete(2));
  c.input = std::make_shared<ScriptInput>(
      c.trace, std::vector<RealtimeEvent>{RealtimeEvent::input_text("weather?")}, &c.done);
  OpenAIRealtimeSession session("gpt-realtime", kTestKey, std::nullopt, std::nullopt, {weather},
                                loopback(server));
  morv_test::run(session.start(InputStreamers{c.input}, OutputStreamers{c.output}));

  EXPECT_EQ(seen_arguments, Json::parse(R"({"location": "San Francisco"})"));
  std::vector<Json> sent = server.client_events();
  EXPECT_EQ(sent[0]["session"]["tools"][0]["name"], "get_weather");
  EXPECT_EQ(sent[0]["session"]["tools"][0]["type"], "function");
  // The recording's client lines: the output item, then one response request.
  std::vector<Json> recorded_client;
  // Reads the raw recording, since the expected values here are what the client sent. Each line is
  // an object with a direction under "dir" and the message under "event".
  std::istringstream lines(read_fixture("realtime/openai/tool-call-and-output.jsonl"));
  for (std::string line; std::getline(lines, line);) {
    Json entry = Json::parse(line);
    if (entry["dir"] == "client") {
      recorded_client.push_back(entry["event"]);
    }
  }
  // The five messages are the session update, the user's text, the first response request, the
  // tool's output and the second response request. The assertion guards the indices 3 and 4 below.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[3]["item"]["call_id"], recorded_client[0]["item"]["call_id"]);
  EXPECT_EQ(sent[3]["item"]["type"], "function_call_output");
  // The output is JSON carried inside a string. Parsing both sides keeps the comparison free of
  // key order and spacing.
  EXPECT_EQ(Json::parse(sent[3]["item"]["output"].get<std::string>()),
            Json::parse(recorded_client[0]["item"]["output"].get<std::string>()));
  EXPECT_EQ(sent[4], recorded_client[1]);
  EXPECT_EQ(c.output->activity_count(RealtimeActivityType::kToolCall), 1u);
  EXPECT_EQ(c.output->activity_count(RealtimeActivityType::kToolCallComplete), 1u);
}

// Asks "weather?" of a session holding `tool` and runs the conversation
// until `responses` responses were done.
std::unique_ptr<Conversation> ask_with_tool(const RealtimeApiServer& server, morv_core::Tool tool,
                                            std::size_t responses) {
  // Allocated on the heap so that the addresses given to the streamers stay valid when the
  // conversation is handed to the caller.
  auto c = std::make_unique<Conversation>();
  c->output = std::make_shared<CollectOutput>(c->trace, &c->done, after_text_complete(responses));
  c->input = std::make_shared<ScriptInput>(
      c->trace, std::vector<RealtimeEvent>{RealtimeEvent::input_text("weather?")}, &c->done);
  OpenAIRealtimeSession session("gpt-realtime", kTestKey, std::nullopt, std::nullopt,
                                {std::move(tool)}, loopback(server));
  morv_test::run(session.start(InputStreamers{c->input}, OutputStreamers{c->output}));
  return c;
}

// The PCM bytes of every append the server received.
std::size_t appended_bytes(const std::vector<Json>& sent) {
  std::size_t bytes = 0;
  for (const Json& append : of_type(sent, "input_audio_buffer.append")) {
    // `value()` throws when an append is not strict base64, so a broken payload fails the test
    // instead of being counted as zero bytes.
    bytes += morv_core::base64_decode_strict(append["audio"].get<std::string>()).value().size();
  }
  return bytes;
}

// 0.1 s of a 440 Hz tone at 16 kHz.
RealtimeBytes tenth_of_a_second_tone() {
  RealtimeBytes pcm;
  // 1600 samples at 16 kHz are 3200 bytes; resampled to 24 kHz they become 2400 samples or 4800
  // bytes, the figure around which the bounds of the audio tests below are set.
  for (int i = 0; i < 1600; ++i) {
    const auto sample = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * i / 16000.0));
    pcm.push_back(static_cast<std::uint8_t>(sample & 0xff));
    pcm.push_back(static_cast<std::uint8_t>((sample >> 8) & 0xff));
  }
  return pcm;
}

// The resampler holds part of every chunk back for the next one; what it
// holds at the end of an utterance reaches the service when the input pauses
// and when it ends, so 0.1 s at 16 kHz arrives as 0.1 s at 24 kHz.
TEST(OpenAIRealtimeSession, HeldBackAudioIsSentWhenTheInputPausesOrEnds) {
  const RealtimeBytes tenth_of_a_second = tenth_of_a_second_tone();
  // With a pause, the input stays open after its audio and waits for the answer. Without one it
  // simply ends, and the held-back tail has to be sent on the way out.
  for (const bool pause : {true, false}) {
    SCOPED_TRACE(pause ? "pause" : "end");
    RealtimeApiServer server;
    // Lives inside the loop so that each case starts from zero; it adds up the decoded bytes over
    // all appends, as one chunk may arrive in several.
    std::size_t received = 0;
    // Answers once the whole utterance arrived; the input waits for that
    // answer while it pauses (or gives up, so a broken session still ends).
    server.script([&](const Json& event) {
      if (event["type"] == "input_audio_buffer.append") {
        received += morv_core::base64_decode_strict(event["audio"].get<std::string>())->size();
        // 4790 is ten bytes, or five samples, short of the full 4800. If the tail stayed in the
        // resampler the sum would not get this far, and the paused input would wait for an answer
        // that does not come.
        if (received >= 4790) {
          return std::vector<WsAction>{
              send_event(recorded_event("text-turn-audio-reply.jsonl", "response.done"))};
        }
      }
      return std::vector<WsAction>{};
    });
    Conversation c;
    c.output = std::make_shared<CollectOutput>(c.trace, &c.done, after_text_complete(1));
    c.input = std::make_shared<ScriptInput>(
        c.trace, std::vector<RealtimeEvent>{RealtimeEvent::input_audio(tenth_of_a_second)},
        pause ? &c.done : nullptr);
    OpenAIRealtimeSession session("gpt-realtime", kTestKey, std::nullopt, std::nullopt, {},
                                  loopback(server));
    // The closure is a temporary that lives until the end of this statement, so the coroutine must
    // finish within `run`, as its captures are read through that closure.
    morv_test::run([&]() -> awaitable<void> {
      using namespace boost::asio::experimental::awaitable_operators;
      // Creating the awaitable does not start the conversation; it begins when the combined
      // expression below is awaited.
      auto conversation = session.start(InputStreamers{c.input}, OutputStreamers{c.output});
      // The first sleep bounds the wait, then the event releases the input so that the
      // conversation can close by itself. The second sleep keeps this branch from finishing first,
      // because `||` cancels the other side as soon as one completes.
      auto give_up = [&]() -> awaitable<void> {
        co_await morv_core::sleep_for(20);
        c.done.set();
        co_await morv_core::sleep_for(3600);
      };
      // An awaitable can only be moved, hence the `std::move`. In a working session the
      // conversation finishes first and the timer branch is cancelled.
      co_await (std::move(conversation) || give_up());
    }());

    const std::size_t bytes = appended_bytes(server.client_events());
    EXPECT_GE(bytes, 4790u);
    EXPECT_LE(bytes, 4810u);
    // Not checked in the other case, where the conversation may end before the server's answer is
    // read.
    if (pause) {
      EXPECT_EQ(c.output->activity_count(RealtimeActivityType::kTextComplete), 1u);
    }
  }
}

// The far side's end is the session's own knowledge: an input streamer that
// ends the conversation with a termination shaped like any other still gets
// its held-back audio sent first.
TEST(OpenAIRealtimeSession, ATerminationFromTheInputSendsHeldAudioWhateverItsMetadata) {
  RealtimeApiServer server;
  Conversation c;
  c.output = std::make_shared<CollectOutput>(c.trace, nullptr, nullptr);
  // The tone is followed by a termination whose metadata claims that the far side has ended. If
  // the session believed it, the tail would be dropped and the total would fall below 4790 bytes.
  c.input = std::make_shared<ScriptInput>(
      c.trace,
      std::vector<RealtimeEvent>{
          RealtimeEvent::input_audio(tenth_of_a_second_tone()),
          RealtimeEvent::activity(RealtimeActivityType::kTermination, {{"far_side_ended", true}})},
      nullptr, false);
  OpenAIRealtimeSession session("gpt-realtime", kTestKey, std::nullopt, std::nullopt, {},
                                loopback(server));
  morv_test::run(session.start(InputStreamers{c.input}, OutputStreamers{c.output}));
  const std::size_t bytes = appended_bytes(server.client_events());
  EXPECT_GE(bytes, 4790u);
  EXPECT_LE(bytes, 4810u);
}

// A far side that ignores the closing handshake holds a failed conversation
// no longer than the close timeout (a second): the failure reaches the
// caller well inside the bound below.
TEST(OpenAIRealtimeSession, AFailedOutputEndsPromptlyWhenTheFarSideIgnoresTheClose) {
  RealtimeApiServer server;
  // The text delta gives the failing output something to fail on; after the hang the server does
  // not answer the closing handshake.
  server.script([](const Json& event) {
    return event["type"] == "response.create"
               ? std::vector<WsAction>{send_event(recorded_event(
                                           "text-turn-audio-reply.jsonl",
                                           "response.output_audio_transcript.delta")),
                                       WsAction::hang()}
               : std::vector<WsAction>{};
  });
  Trace trace;
  auto input = std::make_shared<ScriptInput>(
      trace, std::vector<RealtimeEvent>{RealtimeEvent::input_text("hi")}, nullptr, false);
  OpenAIRealtimeSession session("gpt-realtime", kTestKey, std::nullopt, std::nullopt, {},
                                loopback(server));
  // Six seconds leaves ample room above the close timeout, yet still catches a session that waits
  // for the far side without limit. The exception must be the group from the failed output, not a
  // timeout.
  morv_test::expect_raised_in_time<morv_core::ExceptionGroup>(
      morv_test::run_to_end(std::chrono::seconds(6), [&] {
        return session.start(
            InputStreamers{input},
            OutputStreamers{std::make_shared<morv_test::realtime::FailingOutput>()});
      }));
}

// The far side may close right after the user's last audio, while the
// resampler still holds that audio's tail: the tail has nowhere to go, and
// the conversation ends normally instead of failing (and, with a retry
// left, starting over).
TEST(OpenAIRealtimeSession, FarSideClosingRightAfterTheLastAudioEndsNormally) {
  RealtimeApiServer server;
  // The close answers the first append, so it can reach the session while the rest of the audio is
  // still inside the resampler.
  server.script([](const Json& event) {
    return event["type"] == "input_audio_buffer.append"
               ? std::vector<WsAction>{WsAction::close(1000)}
               : std::vector<WsAction>{};
  });
  morv_core::LogCapture capture;
  Conversation c;
  c.output = std::make_shared<CollectOutput>(c.trace, nullptr, nullptr);
  c.input = std::make_shared<ScriptInput>(
      c.trace, std::vector<RealtimeEvent>{RealtimeEvent::input_audio(tenth_of_a_second_tone())},
      nullptr, false);
  // With a retry available, a conversation wrongly treated as failed would connect again and show
  // up as a second handshake. The tiny delay without jitter keeps such a run short and repeatable.
  morv_core::RetryConfig one_retry;
  one_retry.max_retries = 1;
  one_retry.base_delay = 0.001;
  one_retry.jitter = false;
  OpenAIRealtimeSession session("gpt-realtime", kTestKey, std::nullopt, one_retry, {},
                                loopback(server));
  morv_test::run(session.start(InputStreamers{c.input}, OutputStreamers{c.output}));
  EXPECT_EQ(server.raw().handshakes().size(), 1u);
  EXPECT_EQ(c.trace.back(), "close output");
  EXPECT_EQ(capture.count(LogLevel::kInfo, "Conversation ended successfully."), 1u);
}

// A function call whose id or name is not text is the far side's fault: a
// warning, and the conversation goes on.
TEST(OpenAIRealtimeSession, FunctionCallWithoutTextIdOrNameIsWarnedAboutAndSkipped) {
  const Json recorded =
      recorded_event("tool-call-and-output.jsonl", "response.function_call_arguments.done");
  std::vector<Json> calls;
  // Each case spoils one field of the recorded call and leaves the other as it was: a number as
  // id, an array as name, an object as id.
  for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{
           {"call_id", 7}, {"name", Json::array({"get_weather"})}, {"call_id", Json::object()}}) {
    Json call = recorded;
    call[key] = value;
    calls.push_back(call);
  }
  // Declared after `calls`, which the script reads by reference, so the server is destroyed before
  // the data it uses.
  RealtimeApiServer server;
  server.script([&](const Json& event) {
    std::vector<WsAction> reply;
    if (event["type"] == "response.create") {
      for (const Json& call : calls) {
        reply.push_back(send_event(call));
      }
      reply.push_back(send_event(recorded_event("text-turn-audio-reply.jsonl", "response.done")));
    }
    return reply;
  });
  int invoked = 0;
  auto weather = morv_core::Tool::from_sync("get_weather", "Reports the weather.",
                                            Json::parse(R"({"type":"object"})"), [&](const Json&) {
                                              ++invoked;
                                              return Json("sunny");
                                            });
  morv_core::LogCapture capture;
  // One completed response is enough: skipped calls give no tool output, so no second response is
  // requested. Waiting for two would leave the input open.
  auto c = ask_with_tool(server, weather, 1);

  EXPECT_EQ(invoked, 0);
  EXPECT_EQ(capture.count(LogLevel::kWarning,
                          "Skipping a function call whose call_id or name is not text."),
            3u);
  // A skipped call is not announced to the output either, so a listener does not see a tool call
  // that would have no completion.
  EXPECT_EQ(c->output->activity_count(RealtimeActivityType::kToolCall), 0u);
  EXPECT_TRUE(capture.contains(LogLevel::kInfo, "Conversation ended successfully."));
}

// The error line is the same whatever the tool raised; the failure follows
// on a line of its own, and the model hears only that the tool failed.
TEST(OpenAIRealtimeSession, AFailingToolLogsItsNameAndTheFailureApart) {
  RealtimeApiServer server;
  server.script(recorded_tool_call_then_answer());
  // The lambda names its return type because its body only throws; without it the type would be
  // deduced as void, which does not fit a tool that returns Json.
  auto broken = morv_core::Tool::from_sync(
      "get_weather", "Reports the weather.", Json::parse(R"({"type":"object"})"),
      [](const Json&) -> Json { throw morv_core::RuntimeError("station offline"); });
  morv_core::LogCapture capture;
  // The returned conversation is not needed. Two responses are awaited because a failed tool still
  // sends an output item, after which the model is asked to go on.
  ask_with_tool(server, broken, 2);

  // Compares the whole list of error records, which fixes their order and rules out further ones.
  EXPECT_EQ(capture.messages(LogLevel::kError),
            (std::vector<std::string>{"Error executing tool 'get_weather'",
                                      "RuntimeError: station offline"}));
  // The first item is the user's question and the second the tool's output. The exact comparison
  // below shows that "station offline" stays in the log and is not sent to the model.
  const std::vector<Json> outputs = of_type(server.client_events(), "conversation.item.create");
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(Json::parse(outputs[1]["item"]["output"].get<std::string>()),
            Json::parse(R"({"error": "Tool 'get_weather' execution failed"})"));
}

TEST(OpenAIRealtimeSession, OversizedServerMessageFailsTheConversation) {
  RealtimeApiServer server;
  server.script([](const Json& event) {
    return event["type"] == "response.create"
               ? std::vector<WsAction>{send_event(
                     audio_delta(morv_core::base64_encode(std::string(8192, 'x'))))}
               : std::vector<WsAction>{};
  });
  morv_core::LogCapture capture;
  Conversation c;
  c.output = std::make_shared<CollectOutput>(c.trace, nullptr, nullptr);
  c.input = std::make_shared<ScriptInput>(
      c.trace, std::vector<RealtimeEvent>{RealtimeEvent::input_text("hi")}, nullptr, false);
  platform::openai::RealtimeOptions options = loopback(server);
  // 8192 bytes encode to 2731 groups of four, 10924 characters, so the message exceeds this limit
  // even before the JSON around the data is counted.
  options.max_message_size = 4096;
  OpenAIRealtimeSession session("gpt-realtime", kTestKey, std::nullopt, std::nullopt, {}, options);
  EXPECT_THROW(morv_test::run(session.start(InputStreamers{c.input}, OutputStreamers{c.output})),
               morv_core::ExceptionGroup);
  // The oversized message is not delivered in part: the output receives nothing, yet its streamer
  // is still closed.
  EXPECT_TRUE(c.output->events.empty());
  EXPECT_EQ(c.trace.back(), "close output");
  EXPECT_FALSE(capture.contains(LogLevel::kInfo, "Conversation ended successfully."));
}

TEST(OpenAIRealtimeSession, ConstructionTakesTheKeyAndMergesTheConfig) {
  {
    // Removes the variable for this block, so the outcome does not depend on the environment of
    // the machine running the tests.
    ScopedEnv no_key("OPENAI_API_KEY", nullptr);
    morv_core::LogCapture capture;
    try {
      // An empty key counts as not provided and leads to the same error as a missing one.
      OpenAIRealtimeSession session("gpt-realtime", "");
      ADD_FAILURE();
    } catch (const morv_core::ValueError& error) {
      EXPECT_STREQ(error.what(),
                   "If `api_key` is not provided, the `OPENAI_API_KEY` environment variable must "
                   "be set.");
    }
    // The notice is logged although the constructor threw, so it must come before the key check.
    EXPECT_TRUE(capture.contains(LogLevel::kInfo, "is currently in beta"));
  }
  // Stays set for the rest of the test; the sessions below that are built without a key depend on
  // it.
  ScopedEnv env_key("OPENAI_API_KEY", "sk-from-env");
  EXPECT_EQ(OpenAIRealtimeSession("m").api_key.reveal(), "sk-from-env");
  // A key passed in wins over the environment.
  EXPECT_EQ(OpenAIRealtimeSession("m", "sk-given").api_key.reveal(), "sk-given");

  struct Case {
    std::optional<Json> config;
    Json expected;
  };
  // The default type is filled in only where the caller gave none: "transcription" survives in the
  // second case, while the third gains "realtime" beside its untouched audio settings.
  const std::vector<Case> cases{
      {std::nullopt, Json::parse(R"({"type":"realtime"})")},
      {Json::parse(R"({"type":"transcription","instructions":"be brief"})"),
       Json::parse(R"({"type":"transcription","instructions":"be brief"})")},
      {Json::parse(R"({"audio":{"output":{"voice":"marin"}}})"),
       Json::parse(R"({"type":"realtime","audio":{"output":{"voice":"marin"}}})")},
  };
  for (const Case& each : cases) {
    EXPECT_EQ(OpenAIRealtimeSession("m", std::nullopt, each.config).config, each.expected);
  }
  // A config has to be a JSON object, as there is nothing to merge an array into.
  EXPECT_THROW(OpenAIRealtimeSession("m", std::nullopt, Json::array()), morv_core::ValueError);
  {
    // The key from the environment is still set here, so the ImportError can only come from the
    // hidden package.
    morv_core::HideOptionalPackageForTesting hide("openai");
    EXPECT_THROW(OpenAIRealtimeSession("m"), morv_core::ImportError);
  }
}

TEST(OpenAIRealtimeOrchestrator, AudioDeltasDecodeOnlyAsStrictBase64) {
  RealtimeApiServer server;
  morv_core::LogCapture capture;
  // The orchestrator takes a connection, so a real one is opened, although the decoding checked
  // here exchanges no messages over it.
  morv_test::run(platform::openai::with_realtime_connection(
      morv_core::SecretString(kTestKey), "m", loopback(server),
      [&](platform::openai::RealtimeConnection& connection) -> awaitable<void> {
        morv_inference::realtime_session::internal::OpenAIRealtimeOrchestrator orchestrator(
            connection,
            {nullptr, nullptr, {}, {}, nullptr, morv_core::LoggerManager().get_logger("test")});
        struct Case {
          Json delta;
          std::string expected;
          bool warns;
        };
        // Null and an empty string mean no audio and pass silently. Anything else that does not
        // decode gives empty output plus a warning, so a bad delta does not raise an exception.
        const std::vector<Case> cases{
            {nullptr, "", false},   {"", "", false},   {"QUJD", "ABC", false},
            {"QUI=", "AB", false},  {"QUI", "", true},  // padding missing
            {"QU\nJD", "", true},                       // a line break
            {"QUI=QUJD", "", true},                     // data after the padding
            {"QU-D", "", true},                         // another alphabet
            {42, "", true},
        };
        platform::RealtimeEventReader reader;
        for (const Case& each : cases) {
          // Drops the records of the case before, whose warning would otherwise be counted for
          // this one.
          capture.clear();
          // The delta as the receive loop reads it from the event.
          const std::string event =
              Json{{"type", "response.output_audio.delta"}, {"delta", each.delta}}.dump();
          // Going through the reader also covers JSON escapes: the line break in "QU\nJD" is
          // written by `dump` as a backslash and an n, and has to be unescaped before base64 can
          // reject it.
          EXPECT_TRUE(reader.read_in_place(event, 0));
          EXPECT_EQ(bytes_text(orchestrator._decode_audio(reader.delta())), each.expected)
              << each.delta.dump();
          EXPECT_EQ(capture.contains(LogLevel::kWarning, "Unable to decode audio payload."),
                    each.warns)
              << each.delta.dump();
        }
        // Makes the lambda a coroutine. With no other `co_` keyword in its body, it would
        // otherwise be a plain function that ends without returning its awaitable.
        co_return;
      }));
}

TEST(OpenAIRealtimeConnection, AddressFollowsTheBaseUrl) {
  // The scheme decides on encryption: https becomes wss, and http becomes ws.
  EXPECT_EQ(platform::openai::realtime_url("https://api.openai.com/v1", "gpt-realtime"),
            "wss://api.openai.com/v1/realtime?model=gpt-realtime");
  // The slash at the end of the base does not double in the result. The model is escaped as a
  // query value: the space becomes "+", and "&" becomes "%26" so that it does not start a second
  // parameter.
  EXPECT_EQ(platform::openai::realtime_url("http://127.0.0.1:8080/v1/", "a b&c"),
            "ws://127.0.0.1:8080/v1/realtime?model=a+b%26c");
  // A scheme without a WebSocket counterpart is refused instead of being passed through.
  EXPECT_THROW(platform::openai::realtime_url("ftp://host/v1", "m"), morv_core::ValueError);
}

}  // namespace
}  // namespace morv_test::openai_realtime
