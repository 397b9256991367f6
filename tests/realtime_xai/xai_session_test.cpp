// Whole conversations of the xAI session against a loopback server that
// speaks the xAI voice contract, over ws:// and wss://.
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>
#include <memory>
#include <string>
#include <vector>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/task_group.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/realtime_session/internal/pcm_resampler.hpp"
#include "morv_inference/realtime_session/xai_realtime_session.hpp"
#include "tests/realtime_xai/xai_voice_fixtures.hpp"
#include "tests/support/pcm_samples.hpp"
#include "tests/support/realtime_streamers.hpp"
#include "tests/support/run.hpp"
#include "tests/support/run_to_end.hpp"

namespace morv_inference::realtime_session {
namespace {

using morv_core::Json;
using morv_core::LogLevel;
using morv_core::Tool;
using morv_test::FakeWebSocketServer;
using morv_test::WsAction;
using namespace morv_test::xai_voice;

constexpr const char* kModel = "grok-voice-think-fast-1.0";
// The tests look for this exact text in log records and error messages, so it must not be a string
// that could turn up there for another reason.
constexpr const char* kKey = "xai-test-secret-key";

// The server's own certificate is added only when tls is set and raw is given. With the default
// arguments the extra CA list stays as it was, which the test of a refused certificate depends on.
XAIRealtimeConnection connection_to(const XaiVoiceServer& server, bool tls = false,
                                    FakeWebSocketServer* raw = nullptr) {
  XAIRealtimeConnection connection;
  connection.base_url = server.url();
  if (tls && raw != nullptr) {
    connection.tls.extra_ca_pem = {raw->certificate_pem()};
  }
  return connection;
}

// The streamers of one conversation and what they saw.
struct Conversation {
  // Input and output receive the same trace and the same turns object. That is why one trace can
  // show the order of events across both streamers, and why the script can wait for something the
  // output has seen.
  explicit Conversation(std::vector<std::string> script)
      : input(std::make_shared<ScriptInput>(trace, turns, std::move(script))),
        output(std::make_shared<RecordingOutput>(trace, turns)) {}

  // This is a plain function that hands on the session's awaitable. A test can therefore drive it
  // to the end with run() or spawn it on its own context, as the cancellation test does.
  boost::asio::awaitable<void> start(XAIRealtimeSession& session) {
    return session.start(InputStreamers{input}, OutputStreamers{output});
  }
  void run(XAIRealtimeSession& session) { morv_test::run(start(session)); }

  // The trace and the turns have to be declared before the two streamers. Members are initialised
  // in declaration order, and the streamers' initialisers already use both.
  Trace trace;
  std::shared_ptr<Turns> turns = std::make_shared<Turns>();
  std::shared_ptr<ScriptInput> input;
  std::shared_ptr<RecordingOutput> output;
};

// Records of each level are searched, debug included, so a key printed only in verbose output is
// caught as well.
void expect_no_key_in(const morv_core::LogCapture& logs) {
  for (const auto& record : logs.records()) {
    EXPECT_EQ(record.message.find(kKey), std::string::npos) << record.message;
  }
}

TEST(XaiConversation, ARecordedTurnRunsFromInputToOutputAndEndsInOrder) {
  // The recording supplies both sides: what the server plays back, and the client events that the
  // session is expected to send in return.
  const XaiRecording recording = load_xai_recording("text-turn-audio-reply.jsonl");
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "wss" : "ws");
    morv_core::LogCapture logs;
    FakeWebSocketServer::Options options;
    options.tls = tls;
    XaiVoiceServer server(options);
    server.greet(recording.greeting);
    server.session_updated(recording.after_session_update);
    server.on_text("Hello!", recording.after_response_request);
    // The recording's voice, so that the whole update matches it.
    XAIRealtimeSession session(kModel, kKey, std::nullopt, Json{{"voice", "Eve"}}, std::nullopt,
                               connection_to(server, tls, &server.raw()));
    Conversation conversation({"Hello!", "@wait", "@end"});
    conversation.run(session);

    // The streamers are opened input first and closed in the same order, after the answer has been
    // delivered. The number in an audio entry is its size in bytes.
    EXPECT_EQ(conversation.trace, (Trace{"init input", "init output", "model:Hi there", "audio:480",
                                         "activity:text_complete", "close input", "close output"}));
    EXPECT_EQ(server.client_events(), recording.client_events);
    // The end is a closing handshake, not a dropped connection.
    EXPECT_EQ(server.raw().wait_for_close_codes(1), std::vector<std::uint16_t>{1000});
    // The assertion stops the test here if there was no handshake, since the next line indexes the
    // first one. It also shows that the conversation needed a single connection.
    ASSERT_EQ(server.raw().handshakes().size(), 1u);
    const morv_test::WsHandshake handshake = server.raw().handshakes()[0];
    EXPECT_EQ(handshake.target, std::string("/v1/realtime?model=") + kModel);
    EXPECT_EQ(handshake.headers.get("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_TRUE(logs.contains(LogLevel::kInfo,
                              "Starting 'XAIRealtimeSession' with model: "
                              "'grok-voice-think-fast-1.0'."));
    EXPECT_EQ(logs.count(LogLevel::kInfo, "Conversation ended successfully."), 1u);
    expect_no_key_in(logs);
  }
}

TEST(XaiConversation, TheServiceClosingTheConnectionEndsTheConversationNormally) {
  morv_core::LogCapture logs;
  XaiVoiceServer server;
  // Close code 1000 is a normal closure. The script below has no "@end", so it is this close that
  // ends the conversation, and the streamers must still be closed.
  server.on_text("Bye", {transcript_delta("Goodbye"), response_done(), WsAction::close(1000)});
  XAIRealtimeSession session(kModel, kKey, std::nullopt, std::nullopt, std::nullopt,
                             connection_to(server));
  Conversation conversation({"Bye"});
  conversation.run(session);
  EXPECT_EQ(conversation.trace, (Trace{"init input", "init output", "model:Goodbye",
                                       "activity:text_complete", "close input", "close output"}));
  EXPECT_EQ(logs.count(LogLevel::kInfo, "Conversation ended successfully."), 1u);
}

TEST(XaiConversation, SpeechDropsOutputUntilItStopsAndCancelsTheAnswer) {
  XaiVoiceServer server;
  // These 480 bytes come out as "audio:480" in the trace because the default output rate, 24000,
  // is already the rate of the streamers and nothing is resampled.
  const std::string tone = morv_core::base64_encode(std::string(480, '\x01'));
  server.on_text("first", {transcript_delta("one"), audio_delta(tone), response_done()});
  // The user speaks over the answer: its audio and words are dropped, the
  // end of the response still arrives.
  server.on_text("second", {speech("started"), audio_delta(tone), transcript_delta("lost words"),
                            response_done("cancelled")});
  // The "stopped" event has to precede the deltas of this answer: it lifts the dropping that
  // "started" began, and deltas sent ahead of it would be lost like those of the second answer.
  server.on_text("third", {speech("stopped"), transcript_delta("heard again"), audio_delta(tone),
                           response_done()});
  XAIRealtimeSession session(kModel, kKey, std::nullopt, std::nullopt, std::nullopt,
                             connection_to(server));
  Conversation conversation({"first", "@wait", "second", "@wait", "third", "@wait", "@end"});
  conversation.run(session);

  // The second answer leaves only its completion. The script depends on that entry, because the
  // "@wait" after "second" would otherwise have nothing to wait for.
  EXPECT_EQ(outputs_of(conversation.trace),
            (Trace{"model:one", "audio:480", "activity:text_complete", "activity:text_complete",
                   "model:heard again", "audio:480", "activity:text_complete"}));
  // There is one cancel in the whole conversation. It follows the request for the second answer,
  // during which the user spoke, and comes before the third text is sent.
  EXPECT_EQ(
      server.client_types(),
      (std::vector<std::string>{"session.update", "conversation.item.create", "response.create",
                                "conversation.item.create", "response.create", "response.cancel",
                                "conversation.item.create", "response.create"}));
}

TEST(XaiConversation, ToolBatchesRunInOrderAndAskForOneResponse) {
  morv_core::LogCapture logs;
  XaiVoiceServer server;
  // The batch mixes a tool that works, a name the session does not know, a tool that throws and is
  // called with empty arguments, and an event without a name. One response must cope with the lot.
  server.on_text("add please", {transcript_delta("Let me check."),
                                function_call_done("call_1", "add", R"({"a": 2, "b": 3})"),
                                function_call_done("call_2", "web_search", R"({"query": "x"})"),
                                function_call_done("call_3", "boom", ""),
                                server_event({{"type", "response.function_call_arguments.done"}}),
                                response_done()});
  server.after_tools({transcript_delta("The sum is 5."), response_done()});
  std::vector<Tool> tools = {
      Tool::from_sync(
          "add", "Adds two numbers.",
          Json{{"type", "object"},
               {"properties", {{"a", {{"type", "integer"}}}, {"b", {{"type", "integer"}}}}}},
          [](const Json& args) { return Json(args["a"].get<int>() + args["b"].get<int>()); }),
      Tool::from_sync("boom", "Always fails.", Json{{"type", "object"}},
                      [](const Json&) -> Json { throw morv_core::RuntimeError("disk on fire"); })};
  XAIRealtimeSession session(kModel, kKey, tools, std::nullopt, std::nullopt,
                             connection_to(server));
  // The single text needs two waits: one for the response that carries the calls, and one for the
  // answer that follows the tool results.
  Conversation conversation({"add please", "@wait", "@wait", "@end"});
  conversation.run(session);

  // The calls run only after the response is complete, in the order they arrived. Empty arguments
  // become an empty object, and the failing tool still gets a completion, whose error text leaves
  // out the cause.
  EXPECT_EQ(
      outputs_of(conversation.trace),
      (Trace{"model:Let me check.", "activity:text_complete",
             R"(activity:tool_call {"id":"call_1","name":"add","args":{"a":2,"b":3}})",
             R"(activity:tool_call_complete {"output":{"output":5}})",
             R"(activity:tool_call {"id":"call_3","name":"boom","args":{}})",
             R"(activity:tool_call_complete {"output":{"error":"Tool 'boom' execution failed"}})",
             "model:The sum is 5.", "activity:text_complete"}));
  const std::vector<std::string> sent = server.client_texts();
  // Six messages: the session update, the user's text and its response request, two tool results,
  // and one more response request. A request per result would make seven.
  ASSERT_EQ(sent.size(), 6u);
  // The result is encoded twice: "output" is a string that itself holds JSON text. The tool's
  // plain 5 is first wrapped as {"output": 5}.
  EXPECT_EQ(sent[3],
            R"({"type": "conversation.item.create", "item": {"type": "function_call_output", )"
            R"("call_id": "call_1", "output": "{\"output\": 5}"}})");
  EXPECT_EQ(sent[4],
            R"({"type": "conversation.item.create", "item": {"type": "function_call_output", )"
            R"("call_id": "call_3", "output": "{\"error\": \"Tool 'boom' execution failed\"}"}})");
  // The request comes after both results, so the service answers with the whole batch in view.
  EXPECT_EQ(sent[5], R"({"type": "response.create"})");
  EXPECT_EQ(server.client_events()[0]["session"]["tools"][0]["name"], "add");
  // A call to a name outside the session's tools is taken as one the service handles itself: it is
  // skipped without a result. The event without a name goes the same way, hence the empty quotes
  // below.
  EXPECT_TRUE(logs.contains(LogLevel::kDebug, "Skipping server-side tool call: 'web_search'"));
  EXPECT_TRUE(logs.contains(LogLevel::kDebug, "Skipping server-side tool call: ''"));
  // The error line reads the same whatever the tool raised; the failure
  // follows on its own line.
  EXPECT_EQ(
      logs.messages(LogLevel::kError),
      (std::vector<std::string>{"Error executing tool 'boom'", "RuntimeError: disk on fire"}));
  // The cause of the failure may appear at error level only. The service does not see it either,
  // as the result for "call_3" above shows.
  for (const auto& record : logs.records()) {
    if (record.level != LogLevel::kError) {
      EXPECT_EQ(record.message.find("disk on fire"), std::string::npos);
    }
  }
}

TEST(XaiConversation, WithoutToolsCallsAreNeitherRunNorAnswered) {
  XaiVoiceServer server;
  // The arguments "not json" do no harm here: without tools the calls are dropped, so bad
  // arguments cannot end the conversation.
  server.on_text("hi", {function_call_done("call_1", "add", "{}"),
                        function_call_done("call_2", "other", "not json"), response_done()});
  XAIRealtimeSession session(kModel, kKey, std::nullopt, std::nullopt, std::nullopt,
                             connection_to(server));
  Conversation conversation({"hi", "@wait", "@end"});
  conversation.run(session);
  EXPECT_EQ(outputs_of(conversation.trace), (Trace{"activity:text_complete"}));
  // No function_call_output is sent and no second response is requested, since there is no result
  // for the service to go on with.
  EXPECT_EQ(
      server.client_types(),
      (std::vector<std::string>{"session.update", "conversation.item.create", "response.create"}));
}

TEST(XaiConversation, BadMessagesAreSkippedWithAWarningAndTheConversationGoesOn) {
  morv_core::LogCapture logs;
  XaiVoiceServer server;
  // This is balanced, valid JSON, but nested 600 levels deep, and it has to be skipped like the
  // broken messages around it.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // Bad messages of several kinds surround two good ones, and the response is completed last.
  // Reaching that completion shows that none of them stopped the reading. The good binary frame
  // shows that JSON is accepted in binary frames as well as in text frames.
  server.on_text(
      "hi",
      {WsAction::text("not json {"), WsAction::text("[1, 2]"), WsAction::text(deep),
       WsAction::text("\"just text\""),
       WsAction::binary(std::string("{\"type\": \"response.text.delta\", \"delta\": \"\xff\"}")),
       server_event({{"type", "response.output_audio_transcript.delta"}, {"delta", 42}}),
       audio_delta("AAAA AAA="), audio_delta("AAA"), audio_delta(""),
       server_event({{"delta", "no type"}}),
       server_event({{"type", "error"}, {"error", {{"message", "bad"}}}}),
       server_event({{"type", "response.output_audio_transcript.done"}}),
       WsAction::binary(R"({"type": "response.text.delta", "delta": "binary ok"})"),
       server_event({{"type", "conversation.item.input_audio_transcription.completed"},
                     {"transcript", "what I said"}}),
       response_done()});
  XAIRealtimeSession session(kModel, kKey, std::nullopt, std::nullopt, std::nullopt,
                             connection_to(server));
  Conversation conversation({"hi", "@wait", "@end"});
  conversation.run(session);
  // Only the well-formed delta and the user's transcript come through. The numeric delta, the
  // event without a type and the error event leave no output.
  EXPECT_EQ(outputs_of(conversation.trace),
            (Trace{"model:binary ok", "user:what I said", "activity:text_complete"}));
  EXPECT_EQ(logs.count(LogLevel::kWarning, "Skipping malformed JSON message from XAI WebSocket."),
            6u);
  // The two are the payload with a space inside and the one with its padding missing. The empty
  // payload counts as no audio, so it causes neither a warning nor an output.
  EXPECT_EQ(logs.count(LogLevel::kWarning, "Unable to decode audio payload."), 2u);
  EXPECT_EQ(logs.count(LogLevel::kInfo, "Conversation ended successfully."), 1u);
}

TEST(XaiConversation, ArgumentsThatAreNoObjectEndTheConversationWithTheRecordsError) {
  XaiVoiceServer server;
  // The arguments are valid JSON but a list, not an object. Unlike a malformed message, which is
  // skipped, this ends the conversation.
  server.on_text("hi", {function_call_done("call_1", "add", "[1, 2]"), response_done()});
  XAIRealtimeSession session(
      kModel, kKey,
      std::vector<Tool>{Tool::from_sync("add", "Adds.", Json{{"type", "object"}},
                                        [](const Json&) { return Json(0); })},
      std::nullopt, std::nullopt, connection_to(server));
  morv_core::LogCapture logs;
  Conversation conversation({"hi", "@wait", "@end"});
  EXPECT_THROW(conversation.run(session), morv_core::ExceptionGroup);
  // Even on failure the output streamer is closed, and that is the last thing to happen.
  EXPECT_EQ(conversation.trace.back(), "close output");
  EXPECT_EQ(logs.count(LogLevel::kInfo, "Conversation ended successfully."), 0u);
}

TEST(XaiConversation, AToolResultJsonCannotHoldEndsTheConversationBeforeItIsAnswered) {
  XaiVoiceServer server;
  server.on_text("hi", {function_call_done("call_1", "raw", "{}"), response_done()});
  XAIRealtimeSession session(
      kModel, kKey,
      std::vector<Tool>{Tool::from_sync("raw", "Returns bytes.", Json{{"type", "object"}},
                                        [](const Json&) {
                                          // JSON has no type for raw bytes, so the tool itself
                                          // succeeds but its result cannot be sent as an answer.
                                          return Json::binary({1, 2, 3});
                                        })},
      std::nullopt, std::nullopt, connection_to(server));
  Conversation conversation({"hi", "@wait", "@wait", "@end"});
  EXPECT_THROW(conversation.run(session), morv_core::ExceptionGroup);
  // The failure ends the conversation at once: what the pump had not yet
  // delivered is dropped, and nothing answers the call.
  EXPECT_EQ(conversation.trace.back(), "close output");
  // The list stops at the first response request: neither a tool result nor a follow-up request
  // went out.
  EXPECT_EQ(
      server.client_types(),
      (std::vector<std::string>{"session.update", "conversation.item.create", "response.create"}));
}

TEST(XaiConversation, AMessageOverTheSizeBoundFailsTheConversation) {
  morv_core::LogCapture logs;
  XaiVoiceServer server;
  server.on_text("hi", {transcript_delta(std::string(8000, 'x')), response_done()});
  XAIRealtimeConnection connection = connection_to(server);
  // The text alone is 8000 characters, so the message exceeds 4096 bytes whatever its wrapping
  // adds. The bound is set before the session is built from this connection.
  connection.max_message_size = 4096;
  XAIRealtimeSession session(kModel, kKey, std::nullopt, std::nullopt, std::nullopt, connection);
  Conversation conversation({"hi", "@wait", "@end"});
  EXPECT_THROW(conversation.run(session), morv_core::ExceptionGroup);
  // Nothing of the oversized message is delivered, not even a shortened part.
  EXPECT_EQ(outputs_of(conversation.trace), Trace{});
  EXPECT_EQ(conversation.trace.back(), "close output");
  EXPECT_EQ(logs.count(LogLevel::kInfo, "Conversation ended successfully."), 0u);
}

// A service that ignores the closing handshake holds a failed conversation
// no longer than the close timeout (a second): the failure reaches the
// caller well inside the bound below.
TEST(XaiConversation, AFailedOutputEndsPromptlyWhenTheServiceIgnoresTheClose) {
  XaiVoiceServer server;
  // The delta gives the failing output something to fail on. After the hang the server takes no
  // further part, so the session has to finish the close by itself.
  server.on_text("hi", {transcript_delta("Hello"), WsAction::hang()});
  XAIRealtimeSession session(kModel, kKey, std::nullopt, std::nullopt, std::nullopt,
                             connection_to(server));
  Conversation conversation({"hi"});
  morv_test::expect_raised_in_time<morv_core::ExceptionGroup>(
      morv_test::run_to_end(std::chrono::seconds(6), [&] {
        // The conversation lends only its input. Its recording output is replaced by one that
        // fails, so the trace is not examined here.
        return session.start(
            InputStreamers{conversation.input},
            OutputStreamers{std::make_shared<morv_test::realtime::FailingOutput>()});
      }));
}

TEST(XaiConversation, ARetryAfterADroppedConnectionStartsWithTheInterruptionClear) {
  XaiVoiceServer server;
  // The first connection hears the user start to speak and then breaks.
  server.on_connect(1, {speech("started"), transcript_delta(std::string(8000, 'x'))});
  server.on_text("again", {transcript_delta("back"), response_done()});
  XAIRealtimeConnection connection = connection_to(server);
  connection.max_message_size = 4096;
  // One retry is just enough for the second connection. The tiny delay without jitter keeps the
  // test short and its timing steady.
  morv_core::RetryConfig retry = morv_core::RetryConfig::with_timeout(600.0);
  retry.max_retries = 1;
  retry.base_delay = 0.001;
  retry.jitter = false;
  XAIRealtimeSession session(kModel, kKey, std::nullopt, std::nullopt, retry, connection);
  Conversation conversation({"again", "@wait", "@end"});
  conversation.run(session);
  // Hearing "back" is the proof. The second connection sends no "stopped" event, so an
  // interruption left over from the first would have dropped this delta.
  EXPECT_EQ(outputs_of(conversation.trace), (Trace{"model:back", "activity:text_complete"}));
  EXPECT_EQ(server.raw().handshakes().size(), 2u);
}

TEST(XaiConversation, ACallerThatCancelsGetsTheCancellationBack) {
  morv_core::LogCapture logs;
  XaiVoiceServer server;
  server.on_text("hi", {transcript_delta("hello"), response_done()});
  XAIRealtimeSession session(kModel, kKey, std::nullopt, std::nullopt, std::nullopt,
                             connection_to(server));
  Conversation conversation({"hi"});
  boost::asio::io_context context;
  boost::asio::cancellation_signal stop;
  // The slot is bound to the completion token, so emitting the signal reaches the conversation,
  // while its result or exception is kept in the future.
  auto done = boost::asio::co_spawn(
      context, conversation.start(session),
      boost::asio::bind_cancellation_slot(stop.slot(), boost::asio::use_future));
  // Cancels once the answer has been seen.
  boost::asio::co_spawn(
      context,
      [&]() -> boost::asio::awaitable<void> {
        // The signal waits for a completed turn, so the conversation is cancelled while it is
        // running and not before it has started.
        co_await conversation.turns->get();
        stop.emit(boost::asio::cancellation_type::terminal);
      },
      boost::asio::detached);
  // This thread is the only one that runs the context. It has to finish the work before get() is
  // called, which would otherwise block forever.
  context.run();
  try {
    done.get();
    FAIL() << "a cancelled start returned normally";
  } catch (const boost::system::system_error& error) {
    // The caller must be able to tell a cancellation from a failure, so it arrives as
    // operation_aborted and not wrapped in an ExceptionGroup.
    EXPECT_EQ(error.code(), boost::asio::error::operation_aborted);
  }
  EXPECT_EQ(conversation.trace.back(), "close output");
  // The success line is logged once even though the caller receives the cancellation, unlike in
  // the failure tests, where the count is zero.
  EXPECT_EQ(logs.count(LogLevel::kInfo, "Conversation ended successfully."), 1u);
}

TEST(XaiConnection, TheModelIsPercentEncodedAndARefusedKeyIsNeverShown) {
  morv_core::LogCapture logs;
  FakeWebSocketServer::Options options;
  options.reject_status = 401;
  options.reject_body = R"({"error": "invalid key"})";
  XaiVoiceServer server(options);
  // The name contains characters that have a meaning in a query string. Left as it is, "&x=1"
  // would become a second parameter and the model would be cut to "grok voice/fast".
  XAIRealtimeSession session("grok voice/fast&x=1", kKey, std::nullopt, std::nullopt, std::nullopt,
                             connection_to(server));
  Conversation conversation({"hi"});
  try {
    conversation.run(session);
    FAIL() << "a refused handshake was accepted";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()).find(kKey), std::string::npos);
  }
  ASSERT_EQ(server.raw().handshakes().size(), 1u);
  // A space becomes "+", and "/", "&" and "=" become %2F, %26 and %3D, so the whole name stays the
  // value of "model".
  EXPECT_EQ(server.raw().handshakes()[0].target, "/v1/realtime?model=grok+voice%2Ffast%26x%3D1");
  // Nothing was initialised, so nothing was closed.
  EXPECT_EQ(conversation.trace, Trace{});
  expect_no_key_in(logs);
}

TEST(XaiConnection, AServerOutsideTheTrustedCertificatesIsRefused) {
  FakeWebSocketServer::Options options;
  options.tls = true;
  XaiVoiceServer server(options);
  // connection_to is called without its tls arguments, so the server's certificate is not added to
  // the accepted ones.
  XAIRealtimeSession session(kModel, kKey, std::nullopt, std::nullopt, std::nullopt,
                             connection_to(server));
  Conversation conversation({"hi"});
  EXPECT_ANY_THROW(conversation.run(session));
  // The refusal comes before the first message: not even the session update, which carries the
  // configuration, has been received.
  EXPECT_EQ(server.raw().received().size(), 0u);
}

TEST(XaiAudio, InputIsSentAtTheDeclaredRateAndOutputReachesTheStreamersAt24kHz) {
  // 4800 bytes are 2400 samples of 16 bits. At a declared rate of 48000 they shrink to about 1200
  // samples, or 2400 bytes, on the way to the streamers.
  const std::string chunk = morv_core::base64_encode(std::string(4800, '\x02'));
  struct Case {
    Json config;
    bool input_resampled;
    bool output_resampled;
  };
  // The first case keeps the defaults, 16000 in and 24000 out, which match the streamers and need
  // no conversion. The second declares other rates for both directions, so both are resampled.
  const std::vector<Case> cases = {
      {Json::object(), false, false},
      {Json{{"audio",
             {{"input", {{"format", {{"type", "audio/pcm"}, {"rate", 24000}}}}},
              {"output", {{"format", {{"type", "audio/pcm"}, {"rate", 48000}}}}}}}},
       true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.dump());
    XaiVoiceServer local;
    local.on_text("talk",
                  {audio_delta(chunk), audio_delta(chunk), audio_delta(chunk), response_done()});
    XAIRealtimeSession session(kModel, kKey, std::nullopt, c.config, std::nullopt,
                               connection_to(local));
    // The zero-length chunk is there to show that it is not sent: the unresampled case expects
    // three appends for the four audio entries.
    Conversation conversation(
        {"@audio:3200", "@audio:0", "@audio:3200", "@audio:3200", "talk", "@wait", "@end"});
    conversation.run(session);
    std::size_t appended = 0;
    std::size_t appends = 0;
    for (const Json& event : local.client_events()) {
      if (event["type"] == "input_audio_buffer.append") {
        ++appends;
        std::string audio = event["audio"].get<std::string>();
        // An append that is not strict base64 has no value here, so value() throws and the test
        // fails instead of counting wrong sizes.
        appended += morv_core::base64_decode_strict(audio).value().size();
        if (!c.input_resampled) {
          // 3200 bytes need 1067 groups of three, the last one padded, and 1067 times 4 is 4268
          // characters. Each chunk therefore went out by itself, neither joined nor split.
          EXPECT_EQ(audio.size(), 4268u);
        }
      }
    }
    std::size_t heard = 0;
    for (const std::string& entry : outputs_of(conversation.trace)) {
      // A search from the end that may only match at position 0 is a test for the prefix. The six
      // characters of "audio:" are then cut off to leave the size.
      if (entry.rfind("audio:", 0) == 0) {
        heard += std::stoul(entry.substr(6));
      }
    }
    if (c.input_resampled) {
      // All of it: what the resampler held back goes out when text follows.
      EXPECT_GE(appended, 14400u - 10);
      EXPECT_LE(appended, 14400u + 10);
      // Samples take two bytes, so an odd total would mean that a sample was cut in half.
      EXPECT_EQ(appended % 2, 0u);
      EXPECT_EQ(heard % 2, 0u);
      EXPECT_GT(heard, 0u);
      // Going from 48000 to 24000 halves the audio, so the total has to stay below the 14400 bytes
      // the service sent.
      EXPECT_LT(heard, 3 * 4800u);
    } else {
      EXPECT_EQ(appends, 3u);
      EXPECT_EQ(appended, 9600u);
      EXPECT_EQ(heard, 3 * 4800u);
    }
  }
}

// The service may close right after the user's last audio, while the
// resampler to a declared input rate still holds that audio's tail: the tail
// has nowhere to go, and the conversation ends normally instead of failing
// (and, with a retry left, starting over).
// A close with a code other than 1000 or 1001 is the service failing, not
// the conversation's end.
TEST(XaiConversation, TheServiceClosingWithAnErrorCodeFailsTheConversation) {
  morv_core::LogCapture logs;
  XaiVoiceServer server;
  // 1011 is the standard code for an internal server error. The connection is closed properly, so
  // only the code tells this end from a normal one.
  server.on_text("hi", {WsAction::close(1011, "internal")});
  XAIRealtimeSession session(kModel, kKey, std::nullopt, std::nullopt, std::nullopt,
                             connection_to(server));
  Conversation conversation({"hi", "@wait", "@end"});
  EXPECT_THROW(conversation.run(session), morv_core::ExceptionGroup);
  EXPECT_EQ(conversation.trace.back(), "close output");
  EXPECT_EQ(logs.count(LogLevel::kInfo, "Conversation ended successfully."), 0u);
}

// A declared input rate of 24000 puts a resampler between the streamer's 16000 and the service.
// The close arrives in reply to the audio, while the end of that audio may still be held back, and
// sending it then must not turn a normal end into a failure.
TEST(XaiAudio, TheServiceClosingRightAfterTheLastAudioEndsTheConversationNormally) {
  morv_core::LogCapture logs;
  XaiVoiceServer server;
  server.on_audio({WsAction::close(1000)});
  // The retry is there to expose a mistake: if the close were taken as a failure, the session
  // would connect again and the handshake count below would be 2.
  morv_core::RetryConfig one_retry = morv_core::RetryConfig::with_timeout(600.0);
  one_retry.max_retries = 1;
  one_retry.base_delay = 0.001;
  one_retry.jitter = false;
  const Json config = {
      {"audio", {{"input", {{"format", {{"type", "audio/pcm"}, {"rate", 24000}}}}}}}};
  XAIRealtimeSession session(kModel, kKey, std::nullopt, config, one_retry, connection_to(server));
  Conversation conversation({"@audio:3200"});
  conversation.run(session);
  EXPECT_EQ(server.raw().handshakes().size(), 1u);
  EXPECT_EQ(conversation.trace,
            (Trace{"init input", "init output", "close input", "close output"}));
  EXPECT_EQ(logs.count(LogLevel::kInfo, "Conversation ended successfully."), 1u);
}

// At a declared output rate the resampler holds the end of each answer's
// audio back; each answer still reaches the streamers whole and before its
// end, so nothing of it is lost or heard in the next answer.
TEST(XaiAudio, EachAnswerAtADeclaredOutputRateIsHeardWholeBeforeItEnds) {
  const std::string first = morv_test::pcm16_sine(48000, 1, 2400, 8000.0);
  // The second answer differs from the first in length, so audio that slipped from one answer into
  // the other would change both totals.
  const std::string second = morv_test::pcm16_sine(48000, 1, 1000, 8000.0, 440.0);
  XaiVoiceServer server;
  server.on_text("one", {audio_delta(morv_core::base64_encode(first)), response_done()});
  // The second answer arrives in two pieces. The expected size is that of both pieces resampled as
  // one, so the resampler must carry its state from one delta to the next within an answer.
  server.on_text("two", {audio_delta(morv_core::base64_encode(second)),
                         audio_delta(morv_core::base64_encode(second)), response_done()});
  const Json config = {
      {"audio", {{"output", {{"format", {{"type", "audio/pcm"}, {"rate", 48000}}}}}}}};
  XAIRealtimeSession session(kModel, kKey, std::nullopt, config, std::nullopt,
                             connection_to(server));
  Conversation conversation({"one", "@wait", "two", "@wait", "@end"});
  conversation.run(session);

  // The audio heard for each answer, in bytes.
  std::vector<std::size_t> heard(1, 0);
  for (const std::string& entry : outputs_of(conversation.trace)) {
    if (entry.rfind("audio:", 0) == 0) {
      heard.back() += std::stoul(entry.substr(6));
    } else if (entry == "activity:text_complete") {
      heard.push_back(0);
    }
  }
  using internal::resample_pcm16;
  // The reference sizes come from resampling each answer in one go. The last 0 is the total opened
  // by the second completion, and it shows that no audio came after it.
  EXPECT_EQ(heard,
            (std::vector<std::size_t>{resample_pcm16(first, 48000, 24000).size(),
                                      resample_pcm16(second + second, 48000, 24000).size(), 0}));
}

}  // namespace
}  // namespace morv_inference::realtime_session
