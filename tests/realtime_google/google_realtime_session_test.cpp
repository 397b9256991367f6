/*
 * Drives `GoogleRealtimeSession` through whole conversations against a loopback live service, and
 * checks the configuration it builds and the settings it refuses. Input events go through a
 * `Conversation` into the session, the service answers from its script or its handler, and emitted
 * records come back as text lines that the tests compare. Most conversations have no end of their
 * own: a reaction to an emitted line pushes the termination activity, or a cancellation signal
 * stops them. The service handler runs on the server's thread, whereas reactions and tools run on
 * the session's loop, which is why they can share plain locals.
 */
#include "morv_inference/realtime_session/google_realtime_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "morv_core/async_sync.hpp"
#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_core/optional_packages.hpp"
#include "morv_core/retry.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/input_streamer/event_input_streamer.hpp"
#include "morv_inference/realtime_session/output_streamer/event_output_streamer.hpp"
#include "morv_inference/realtime_session/output_streamer/output_streamer.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/realtime_google/fake_live_service.hpp"
#include "tests/support/google_token_endpoint.hpp"
#include "tests/support/realtime_streamers.hpp"
#include "tests/support/run.hpp"
#include "tests/support/run_to_end.hpp"
#include "tests/support/scoped_env.hpp"

namespace morv_inference::realtime_session {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using morv_core::Json;
using morv_core::LogCapture;
using morv_core::LogLevel;
using morv_test::WsAction;
using morv_test::google_live::FakeLiveService;
using morv_test::google_live::live_text;
using morv_test::google_live::recorded_lines;
using schema::RealtimeActivityType;
using schema::RealtimeEvent;

const std::string kModel = "gemini-live-2.5-flash-preview";
const std::string kKey = "AIzaTest-key_7Qx";
const std::string kRecording = "realtime/google/audio-turn-tool-resume-goaway.jsonl";
// The line `rendered` gives for a `turnComplete`. It has no "role", unlike the "text_complete"
// that follows a finished output transcription, so ending on this line does not stop a turn too
// early.
const std::string kTurnComplete = R"(activity {"type":"text_complete"})";

// `Json` keeps keys in the order they were written, and `nlohmann::json` sorts them. Parsing the
// dump again lets two objects compare equal whatever their key order.
nlohmann::json unordered(const Json& value) {
  return nlohmann::json::parse(value.dump());
}

// Each character of `pcm` is one byte of audio, so "A1" is later rendered as "audio 2" and
// "A3----" as "audio 6". Different lengths let a test tell its chunks apart, and they are even
// because a sample takes two bytes.
Json audio_message(const std::string& pcm) {
  return {{"serverContent",
           {{"modelTurn",
             {{"parts", Json::array({{{"inlineData",
                                       {{"mimeType", "audio/pcm;rate=24000"},
                                        {"data", morv_core::base64_encode(pcm)}}}}})}}}}}};
}

Json content_message(Json content) {
  return {{"serverContent", std::move(content)}};
}

schema::RealtimeBytes bytes_of(const std::string& text) {
  return schema::RealtimeBytes(text.begin(), text.end());
}

// One line per emitted record: "text <value>", "audio <bytes>", a
// transcription marker's type, or "activity <value>".
std::string rendered(const morv_core::Event& event) {
  // Audio is told by its value type and must be tested first, since its value is binary and
  // `get_binary` throws on other kinds. Transcription markers hold neither a string nor an object
  // and fall through to their type.
  if (event.value_type == "audio") {
    return "audio " + std::to_string(event.value.get_binary().size());
  }
  if (event.value.is_string()) {
    return "text " + event.value.get<std::string>();
  }
  if (event.value.is_object()) {
    return "activity " + event.value.dump();
  }
  return event.type;
}

// Feeds the session's handler with each record and lets the test react on
// the session's loop (push the next input, hold the output loop).
class ScriptedHandler : public morv_core::EventHandler {
 public:
  // Awaited inside `handle`, so a reaction that suspends holds back the records behind it. The
  // line is already in `lines` when it runs. It gets a reference into that vector, which holds
  // good as long as no further record is added meanwhile.
  std::function<awaitable<void>(const std::string&)> react;
  std::vector<std::string> lines;

  awaitable<void> handle(const morv_core::Event& event) override {
    lines.push_back(rendered(event));
    if (react) {
      co_await react(lines.back());
    }
  }
};

// An event input streamer and an event output streamer around one session.
struct Conversation {
  std::shared_ptr<input_streamer::EventInputStreamer> input =
      std::make_shared<input_streamer::EventInputStreamer>();
  // Must stay declared before `output`, whose initializer copies this pointer into the emitter;
  // members are initialized in the order of their declaration.
  std::shared_ptr<ScriptedHandler> handler = std::make_shared<ScriptedHandler>();
  std::shared_ptr<output_streamer::EventOutputStreamer> output =
      std::make_shared<output_streamer::EventOutputStreamer>(morv_core::EventEmitter({handler}));

  void terminate() { input->push(RealtimeEvent::activity(RealtimeActivityType::kTermination)); }
  // Ends the conversation on the first record equal to `line`.
  void terminate_on(std::string line) {
    // Takes the place of any earlier reaction, so a test either calls this or sets `react` itself.
    // The lambda keeps `this`, so the conversation must stay in place until the run is over.
    handler->react = [this, line](const std::string& seen) -> awaitable<void> {
      if (seen == line)
        terminate();
      co_return;
    };
  }

  // Runs the session until it ends; `first` goes in once the input streamer
  // is ready.
  awaitable<void> run(GoogleRealtimeSession& session, std::vector<RealtimeEvent> first = {}) {
    using namespace asio::experimental::awaitable_operators;
    InputStreamers inputs{input};
    OutputStreamers outputs{output};
    // Calling `start` only creates the coroutine. Nothing runs until both awaitables are awaited
    // together below.
    awaitable<void> conversation = session.start(std::move(inputs), std::move(outputs));
    awaitable<void> feeding = feed(std::move(first));
    // With `&&` a failure on one side cancels the other, and Boost reports a failure of both sides
    // as `multiple_exceptions`. `feed` therefore swallows its cancellation, so that the session's
    // error keeps its own type.
    co_await (std::move(conversation) && std::move(feeding));
  }

 private:
  // Ends quietly when the session fails before its streamers are ready, so
  // that the session's own error is the one that leaves `run`.
  awaitable<void> feed(std::vector<RealtimeEvent> events) {
    // The queue pointer is null until the session has opened the input streamer. Yielding hands
    // the loop to the session, which would otherwise never get to open it.
    while (!input->input_queue) {
      bool cancelled = false;
      try {
        co_await morv_core::yield_now();
      } catch (...) {
        // Only cancellation counts as a quiet end; any other error is thrown on and fails the
        // test.
        cancelled = morv_core::is_cancellation(std::current_exception());
        if (!cancelled)
          throw;
      }
      if (cancelled)
        co_return;
    }
    for (RealtimeEvent& event : events) {
      input->push(std::move(event));
    }
  }
};

// Sets no retry policy, so a dropped connection ends the session unless the test adds a
// `retry_config` of its own.
GoogleRealtimeSessionArgs args_for(const FakeLiveService& live) {
  GoogleRealtimeSessionArgs args;
  args.api_key = morv_core::SecretString(kKey);
  args.base_url = live.base_url();
  return args;
}

// For sessions that are constructed but not started: there is no base URL pointing at a fake
// service.
GoogleRealtimeSessionArgs args_for_key() {
  GoogleRealtimeSessionArgs args;
  args.api_key = morv_core::SecretString(kKey);
  return args;
}

// Gives null when the work ends normally, so callers assert the pointer before they rethrow it, as
// rethrowing null is undefined.
std::exception_ptr failure_of(awaitable<void> work) {
  try {
    morv_test::run(std::move(work));
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// Runs `session` with fresh streamers; the error it ended with.
std::exception_ptr session_failure(GoogleRealtimeSession& session) {
  // No input is fed and nothing asks for termination, so this suits sessions that fail by
  // themselves.
  Conversation conversation;
  return failure_of(conversation.run(session));
}

// Hands the error to `check` when it is an `Error`; fails otherwise.
template <typename Error, typename Check>
void expect_failure(const std::exception_ptr& error, Check check) {
  // `ASSERT_TRUE` returns from this function on null, which keeps `rethrow_exception` from being
  // called without an exception. An error of another type leaves the function and fails the test
  // in the framework.
  ASSERT_TRUE(error);
  try {
    std::rethrow_exception(error);
  } catch (const Error& caught) {
    check(caught);
  }
}

// The only member of the group `error` holds, rethrown as `Error`.
template <typename Error>
std::string member_message(const std::exception_ptr& error) {
  // Failures of a running conversation arrive wrapped in a group, whereas those from before the
  // setup is complete arrive bare and go through `expect_failure`. `error` must not be null here.
  try {
    std::rethrow_exception(error);
  } catch (const morv_core::ExceptionGroup& group) {
    // A wrong count is reported and the check goes on; for an empty group `at` then throws instead
    // of reading past the end.
    EXPECT_EQ(group.exceptions().size(), 1u);
    try {
      std::rethrow_exception(group.exceptions().at(0));
    } catch (const Error& member) {
      return member.what();
    }
  }
  return "";
}

// Runs `conversation` on `context` until it ends, which must be by the
// cancellation `stop` emits.
void expect_cancelled_by(asio::cancellation_signal& stop, asio::io_context& context,
                         awaitable<void> conversation) {
  // The slot is bound to the completion token, which is how an emitted signal reaches the spawned
  // conversation. Whatever emits `stop` should run on `context` too, since a cancellation signal
  // is not made for use from several threads.
  auto done = asio::co_spawn(context, std::move(conversation),
                             asio::bind_cancellation_slot(stop.slot(), asio::use_future));
  // Has to come before `done.get()`: this thread is the one that runs the loop, so waiting on the
  // future first would block for good.
  context.run();
  try {
    done.get();
    ADD_FAILURE() << "the conversation ended normally";
  } catch (...) {
    EXPECT_TRUE(morv_core::is_cancellation(std::current_exception()));
  }
}

class GoogleConversationTest : public ::testing::TestWithParam<bool> {};

// The recorded turn: the user's audio, a function call answered with its
// result, the model's audio and transcription; then the end of the
// conversation from the input side.
TEST_P(GoogleConversationTest, RecordedTurnRunsFromInputStreamersToOutputStreamers) {
  const bool tls = GetParam();
  morv_test::FakeWebSocketServer::Options options;
  options.tls = tls;
  FakeLiveService live(options);
  const std::vector<Json> recording = recorded_lines(kRecording);
  live.on_client([&](std::size_t, const Json& message) {
    std::vector<WsAction> answer;
    if (message.contains("realtimeInput")) {
      for (int line : {3, 4})
        answer.push_back(live_text(recording[line]["event"]));
    } else if (message.contains("toolResponse")) {
      for (int line : {6, 7, 8, 9, 10})
        answer.push_back(live_text(recording[line]["event"]));
    }
    return answer;
  });
  std::vector<Json> calls;
  morv_core::Tool weather("get_weather", "Current weather for a city.",
                          {{"type", "object"},
                           {"properties", {{"city", {{"type", "string"}}}}},
                           {"required", Json::array({"city"})}},
                          [&](const Json& args) -> awaitable<Json> {
                            // Runs on the session's loop, so `calls` needs no lock and is read
                            // once the run is over.
                            calls.push_back(args);
                            co_return Json{{"temp_c", 18}};
                          });
  GoogleRealtimeSessionArgs args = args_for(live);
  args.tools = std::vector{weather};
  args.config = Json{{"system_instruction", "You are a helpful assistant."}};
  // The server's certificate is passed as an additional CA so that the client can verify the
  // connection.
  if (tls)
    args.live_options.tls.extra_ca_pem = {live.server().certificate_pem()};
  GoogleRealtimeSession session(kModel, args);

  const std::string user_audio = morv_core::base64_decode(
      recording[2]["event"]["realtimeInput"]["audio"]["data"].get<std::string>());
  const std::string model_audio = morv_core::base64_decode(
      recording[6]["event"]["serverContent"]["modelTurn"]["parts"][0]["inlineData"]["data"]
          .get<std::string>());
  Conversation conversation;
  conversation.terminate_on(kTurnComplete);
  LogCapture logs;
  morv_test::run(conversation.run(
      session, {RealtimeEvent::input_audio(bytes_of(user_audio), schema::pcm_metadata())}));

  // The tool call is announced, then its result, and only then the model's answer. The two
  // "text_complete" lines differ: the one with a role closes the transcription, the one without
  // closes the turn and triggers the termination.
  EXPECT_EQ(
      conversation.handler->lines,
      (std::vector<std::string>{
          "user_transcription_start", "text What's the weather in Paris?",
          R"(activity {"type":"tool_call","id":"function-call-1","name":"get_weather","args":{"city":"Paris"},"data":null})",
          R"(activity {"type":"tool_call_complete","result":{"output":{"temp_c":18}}})",
          "audio " + std::to_string(model_audio.size()), "assistant_transcription_start",
          "text It's 18 degrees in Paris.",
          R"(activity {"type":"text_complete","role":"assistant"})", kTurnComplete}));
  EXPECT_EQ(calls, (std::vector<Json>{Json{{"city", "Paris"}}}));
  ASSERT_EQ(live.setups().size(), 1u);
  // Compared without key order, as the recording and the session need not write their keys alike.
  EXPECT_EQ(unordered(live.setups()[0]), unordered(recording[0]["event"]["setup"]));
  const std::vector<Json> sent = live.client_messages();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(unordered(sent[0]), unordered(recording[2]["event"]));
  EXPECT_EQ(unordered(sent[1]), unordered(recording[5]["event"]));
  // With an API key the credential travels in the query of the handshake target.
  EXPECT_EQ(live.server().handshakes().at(0).target,
            std::string(platform::google_genai::kLiveGenAiPath) + "?key=" + kKey);
  // The end is a closing handshake, not a dropped connection.
  EXPECT_EQ(live.server().wait_for_close_codes(1), std::vector<std::uint16_t>{1000});
  EXPECT_EQ(logs.count(LogLevel::kInfo, "Conversation ended successfully."), 1u);
  // Because the key is part of the connection's URL, any log line that quoted the URL would expose
  // it; hence the search through all the records.
  for (const morv_core::LogRecord& record : logs.records()) {
    EXPECT_EQ(record.message.find(kKey), std::string::npos) << record.message;
  }
}

// Runs the recorded turn twice, with `false` named "Plain" and `true` named "Tls" in the test's
// name.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, GoogleConversationTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Tls" : "Plain"; });

TEST(GoogleRealtimeSessionTest, InputEventsReachTheServiceInTheirWireForms) {
  FakeLiveService live;
  // The turn completes only on the text "last", the final input, so everything pushed before it
  // has arrived when the conversation ends. The lookup on a const value needs "realtimeInput" to
  // be present, which holds for all the messages this test causes.
  live.on_client([](std::size_t, const Json& message) {
    std::vector<WsAction> answer;
    if (message["realtimeInput"].contains("text") && message["realtimeInput"]["text"] == "last") {
      answer.push_back(live_text(content_message({{"turnComplete", true}})));
    }
    return answer;
  });
  GoogleRealtimeSession session(kModel, args_for(live));
  Conversation conversation;
  conversation.terminate_on(kTurnComplete);
  // 480 bytes are 240 samples of 16 bits, the figure the resampling check below starts from.
  const std::string pcm24(480, '\x01');
  // The text "termination" must go out as ordinary text and not end the conversation, which only
  // the activity of that kind does. The interruption activity is sent as text as well.
  morv_test::run(conversation.run(
      session,
      {RealtimeEvent::input_text("termination"),
       RealtimeEvent::activity(RealtimeActivityType::kInterruption),
       RealtimeEvent::input_audio(bytes_of(std::string(4, '\x02'))),
       RealtimeEvent::input_audio(bytes_of(pcm24), {{"mime_type", "audio/pcm;rate=24000"}}),
       RealtimeEvent::input_audio(bytes_of("RIFF"), {{"mime_type", "audio/wav"}}),
       RealtimeEvent::input_image(bytes_of("jpeg")),
       RealtimeEvent::input_image(bytes_of("png"), {{"mime_type", "image/png"}}),
       RealtimeEvent::input_text("last")}));

  const std::vector<Json> sent = live.client_messages();
  // Eight inputs make nine messages, because the 24 kHz chunk goes out in two parts: what the
  // resampler yields at once as message 3, and its remainder as message 4, ahead of the WAV data.
  ASSERT_EQ(sent.size(), 9u);
  EXPECT_EQ(sent[0], Json::parse(R"({"realtimeInput":{"text":"termination"}})"));
  EXPECT_EQ(sent[1], Json::parse(R"({"realtimeInput":{"text":"interruption"}})"));
  // Audio without metadata is taken as 16 kHz PCM and not resampled: four bytes of 0x02 encode to
  // "AgICAg==".
  EXPECT_EQ(sent[2]["realtimeInput"]["audio"],
            Json::parse(R"({"mimeType":"audio/pcm;rate=16000","data":"AgICAg=="})"));
  // 24 kHz PCM is resampled: the service hears it at the rate it is told,
  // and all of it: what the resampler held back follows once other audio
  // comes (240 samples at 24 kHz are 160 at 16 kHz).
  std::size_t converted = 0;
  for (const Json& message : {sent[3], sent[4]}) {
    const Json& resampled = message["realtimeInput"]["audio"];
    EXPECT_EQ(resampled["mimeType"], "audio/pcm;rate=16000");
    converted += morv_core::base64_decode(resampled["data"].get<std::string>()).size();
  }
  // 160 samples of two bytes make 320 bytes; the bounds allow one sample more or less for rounding
  // in the resampler.
  EXPECT_GE(converted, 318u);
  EXPECT_LE(converted, 322u);
  // An odd count would mean that a sample was cut in half between the two messages.
  EXPECT_EQ(converted % 2, 0u);
  // Audio that is not PCM passes through unchanged: "RIFF" encodes to "UklGRg==".
  EXPECT_EQ(sent[5]["realtimeInput"]["audio"],
            Json::parse(R"({"mimeType":"audio/wav","data":"UklGRg=="})"));
  // Images travel in the "video" field, and count as JPEG when no type is given.
  EXPECT_EQ(sent[6]["realtimeInput"]["video"],
            Json::parse(R"({"mimeType":"image/jpeg","data":"anBlZw=="})"));
  EXPECT_EQ(sent[7]["realtimeInput"]["video"]["mimeType"], "image/png");
}

// The output loop holds the first audio chunk until the interruption is
// known, so the chunk and text queued behind it are stale when it resumes.
TEST(GoogleRealtimeSessionTest, InterruptionDropsQueuedOutputAndOutputFlowsAfterIt) {
  FakeLiveService live;
  // "A1" is emitted first. "A2--" and "stale" are still queued when the interruption arrives,
  // while "A3----" comes after it and has to be heard.
  live.after_setup(
      0, {live_text(audio_message("A1")), live_text(audio_message("A2--")),
          live_text(content_message({{"outputTranscription", {{"text", "stale"}}}})),
          live_text(content_message({{"outputTranscription", {{"finished", true}}}})),
          live_text(content_message({{"interrupted", true}})), live_text(audio_message("A3----")),
          live_text(content_message({{"turnComplete", true}}))});
  GoogleRealtimeSession session(kModel, args_for(live));
  Conversation conversation;
  conversation.handler->react = [&](const std::string& line) -> awaitable<void> {
    if (line == "audio 2") {
      // Yields instead of blocking, so the session can go on reading messages on the same loop
      // until it sets the flag this waits for.
      while (!conversation.output->state->interruption) {
        co_await morv_core::yield_now();
      }
    }
    if (line == kTurnComplete)
      conversation.terminate();
  };
  morv_test::run(conversation.run(session));

  // There is no "audio 4" and no "text stale", yet the "text_complete" with a role remains:
  // activities pass through an interruption, audio and text do not.
  EXPECT_EQ(conversation.handler->lines,
            (std::vector<std::string>{
                "audio 2", R"(activity {"type":"text_complete","role":"assistant"})",
                R"(activity {"type":"interruption"})", "audio 6", kTurnComplete}));
}

TEST(GoogleRealtimeSessionTest, ToolCallsRunTogetherAndAnswerInCallOrder) {
  FakeLiveService live;
  // In the first message one call lacks an id and the other a name. Neither is run or answered,
  // which the single response expected below confirms.
  live.after_setup(
      0, {live_text(Json::parse(R"({"toolCall":{"functionCalls":[{"name":"slow"},{"id":"x"}]}})")),
          live_text(Json::parse(R"({"toolCall":{"functionCalls":[
          {"id":"c1","name":"slow","args":{"n":1}},
          {"id":"c2","name":"fast"},
          {"id":"c3","name":"missing","args":{}},
          {"id":"c4","name":"broken","args":{"why":"no disk"}}]}})"))});
  live.on_client([](std::size_t, const Json& message) {
    return message.contains("toolResponse")
               ? std::vector<WsAction>{live_text(content_message({{"turnComplete", true}}))}
               : std::vector<WsAction>{};
  });
  // The slow tool waits for the fast one although it is called first. Were the calls run one after
  // another, the slow one would wait without end.
  morv_core::AsyncEvent fast_done;
  std::vector<std::string> finished;
  const Json any_object = {{"type", "object"}};
  std::vector<morv_core::Tool> tools = {
      morv_core::Tool("slow", "Waits for the fast one.", any_object,
                      [&](const Json& args) -> awaitable<Json> {
                        co_await fast_done.wait();
                        finished.push_back("slow");
                        co_return args["n"];
                      }),
      morv_core::Tool("fast", "Answers at once.", any_object,
                      [&](const Json&) -> awaitable<Json> {
                        finished.push_back("fast");
                        fast_done.set();
                        co_return Json("quick");
                      }),
      morv_core::Tool("broken", "Fails.", any_object, [](const Json& args) -> awaitable<Json> {
        // The `co_return` after the throw makes this lambda a coroutine, so the error is raised
        // when the call is awaited and not when the awaitable is created.
        throw morv_core::RuntimeError(args["why"].get<std::string>());
        co_return Json();
      })};
  GoogleRealtimeSessionArgs args = args_for(live);
  args.tools = tools;
  GoogleRealtimeSession session(kModel, args);
  Conversation conversation;
  conversation.terminate_on(kTurnComplete);
  morv_test::run(conversation.run(session));

  EXPECT_EQ(finished, (std::vector<std::string>{"fast", "slow"}));
  const std::vector<Json> sent = live.client_messages();
  // All four results go out in a single message, which is why the service's handler completes the
  // turn just once.
  ASSERT_EQ(sent.size(), 1u);
  // The answers keep the order of the calls, although "fast" finished before "slow". An unknown
  // tool and a failing one give an "error" entry instead of an "output", and neither ends the
  // conversation or holds back the other results.
  EXPECT_EQ(sent[0], Json::parse(R"({"toolResponse":{"functionResponses":[
      {"id":"c1","name":"slow","response":{"output":1},"scheduling":"INTERRUPT"},
      {"id":"c2","name":"fast","response":{"output":"quick"},"scheduling":"INTERRUPT"},
      {"id":"c3","name":"missing","response":{"error":"'missing'"},"scheduling":"INTERRUPT"},
      {"id":"c4","name":"broken","response":{"error":"no disk"},"scheduling":"INTERRUPT"}]}})"));
  // Completions are emitted as records too. Their number is checked, but not their order, since
  // the tools run side by side.
  std::vector<std::string> completions;
  for (const std::string& line : conversation.handler->lines) {
    if (line.find("tool_call_complete") != std::string::npos)
      completions.push_back(line);
  }
  EXPECT_EQ(completions.size(), 4u);
  EXPECT_NE(std::find(completions.begin(), completions.end(),
                      R"(activity {"type":"tool_call_complete","result":{"error":"'missing'"}})"),
            completions.end());
}

// The interruption flag is left set by the first connection (its clearing
// activity stays behind the held audio); the next connection starts clean.
TEST(GoogleRealtimeSessionTest, GoAwayReconnectsWithTheLastResumableHandle) {
  FakeLiveService live;
  // "h-2" is not marked resumable and must not replace "h-1". "h-3" shares its message with the
  // go-away, so the handle has to be stored before the go-away is acted on.
  live.after_setup(
      0, {live_text(audio_message("A0")),
          live_text(
              Json::parse(R"({"sessionResumptionUpdate":{"newHandle":"h-1","resumable":true}})")),
          live_text(Json::parse(R"({"sessionResumptionUpdate":{"newHandle":"h-2"}})")),
          live_text(content_message({{"interrupted", true}})),
          live_text(Json::parse(R"({"sessionResumptionUpdate":{"newHandle":"h-3","resumable":true},
                                 "goAway":{"timeLeft":"50s"}})"))});
  live.after_setup(
      1, {live_text(audio_message("A1--")), live_text(content_message({{"turnComplete", true}}))});
  GoogleRealtimeSession session(kModel, args_for(live));
  Conversation conversation;
  // Nothing sets this event, so the wait on it can end only when the session cancels its output
  // loop.
  morv_core::AsyncEvent never;
  conversation.handler->react = [&](const std::string& line) -> awaitable<void> {
    if (line == "audio 2")
      co_await never.wait();  // held until the connection goes
    if (line == kTurnComplete)
      conversation.terminate();
  };
  LogCapture logs;
  morv_test::run(conversation.run(session));

  const std::vector<Json> setups = live.setups();
  ASSERT_EQ(setups.size(), 2u);
  // The first setup carries an empty object, which asks for resumption handles without resuming
  // anything.
  EXPECT_EQ(setups[0]["sessionResumption"], Json::object());
  EXPECT_EQ(setups[1]["sessionResumption"], (Json{{"handle", "h-3"}}));
  // The interruption activity of the first connection does not appear, as it was still queued
  // behind "A0". "audio 4" shows that the flag it left behind does not silence the second
  // connection.
  EXPECT_EQ(conversation.handler->lines,
            (std::vector<std::string>{"audio 2", "audio 4", kTurnComplete}));
  EXPECT_EQ(logs.count(LogLevel::kInfo, "Connection closing in 50s. Restarting the session..."),
            1u);
  EXPECT_EQ(
      logs.count(LogLevel::kInfo, "Starting 'GoogleRealtimeSession' with model: '" + kModel + "'."),
      1u);
  EXPECT_EQ(logs.count(LogLevel::kInfo, "Conversation ended successfully."), 1u);
}

// Go-aways that come before the model says anything are resumed at once a
// few times, then only after the retry policy's wait; output from the model
// starts the count afresh.
TEST(GoogleRealtimeSessionTest, RepeatedGoAwaysBeforeModelOutputBackOff) {
  FakeLiveService live;
  const WsAction go_away = live_text(Json::parse(R"({"goAway":{"timeLeft":"1s"}})"));
  // Connection 0 is sent away silently and connection 1 after speaking, which resets the count.
  // Connections 2 to 5 then make four silent go-aways in a row, and the fourth brings on the wait.
  live.after_setup(0, {go_away});
  live.after_setup(1, {live_text(audio_message("A1")), go_away});
  // Scripts reach well past the 32 setups at which the watcher gives up, so a session that never
  // backs off still gets a go-away each time.
  for (std::size_t connection = 2; connection < 64; ++connection) {
    live.after_setup(connection, {go_away});
  }
  GoogleRealtimeSessionArgs args = args_for(live);
  morv_core::RetryConfig retry;
  // The test does not sit through this wait, it cancels during it. Ten minutes leaves no chance of
  // a further reconnect, and a fixed delay without jitter makes the "600.0" in the message exact.
  retry.base_delay = 600;
  retry.max_delay = 600;
  retry.jitter = false;
  args.retry_config = retry;
  GoogleRealtimeSession session(kModel, args);
  Conversation conversation;
  const std::string backing_off =
      "The Live service sent the session away 4 times in a row before the model spoke; "
      "reconnecting in 600.0 seconds.";
  LogCapture logs;
  asio::cancellation_signal stop;
  asio::io_context context;
  // Stops the session once it backs off, or once it has reconnected far more
  // often than it should.
  asio::co_spawn(
      context,
      [&]() -> awaitable<void> {
        // Polls on the same loop as the session; the short sleep gives the session its turns in
        // between.
        while (!logs.contains(LogLevel::kWarning, backing_off) && live.setups().size() < 32) {
          co_await morv_core::sleep_for(0.005);
        }
        stop.emit(asio::cancellation_type::terminal);
      },
      asio::detached);
  expect_cancelled_by(stop, context, conversation.run(session));

  EXPECT_TRUE(logs.contains(LogLevel::kWarning, backing_off));
  // Connections 0 to 5, each with its own go-away. A seventh setup would mean that the session had
  // not waited.
  EXPECT_EQ(live.setups().size(), 6u);
  EXPECT_EQ(logs.count(LogLevel::kInfo, "Connection closing in 1s. Restarting the session..."), 6u);
}

TEST(GoogleRealtimeSessionTest, RetryAfterADroppedConnectionStartsClean) {
  FakeLiveService live;
  // The connection ends with close code 1011 and no go-away, so the reconnect comes from the retry
  // policy, not from the resumption path.
  live.after_setup(
      0, {live_text(audio_message("A0")),
          live_text(
              Json::parse(R"({"sessionResumptionUpdate":{"newHandle":"h-1","resumable":true}})")),
          live_text(content_message({{"interrupted", true}})), WsAction::close(1011, "internal")});
  live.after_setup(
      1, {live_text(audio_message("A1--")), live_text(content_message({{"turnComplete", true}}))});
  GoogleRealtimeSessionArgs args = args_for(live);
  morv_core::RetryConfig retry;
  // One retry is just enough for the second connection, so a further failure would reach the
  // caller and fail the test.
  retry.max_retries = 1;
  retry.base_delay = 0.001;
  args.retry_config = retry;
  GoogleRealtimeSession session(kModel, args);
  Conversation conversation;
  morv_core::AsyncEvent never;
  conversation.handler->react = [&](const std::string& line) -> awaitable<void> {
    if (line == "audio 2")
      co_await never.wait();
    if (line == kTurnComplete)
      conversation.terminate();
  };
  morv_test::run(conversation.run(session));

  const std::vector<Json> setups = live.setups();
  ASSERT_EQ(setups.size(), 2u);
  // The handle from the lost connection is used for the retry as well, not only after a go-away.
  EXPECT_EQ(setups[1]["sessionResumption"], (Json{{"handle", "h-1"}}));
  // As after a go-away, the interruption flag set before the drop must not swallow the new
  // connection's audio.
  EXPECT_EQ(conversation.handler->lines,
            (std::vector<std::string>{"audio 2", "audio 4", kTurnComplete}));
}

TEST(GoogleRealtimeSessionTest, ADroppedConnectionWithoutRetriesReachesTheCaller) {
  FakeLiveService live;
  live.after_setup(0, {WsAction::close(1011, "internal error")});
  GoogleRealtimeSession session(kModel, args_for(live));
  Conversation conversation;
  LogCapture logs;
  const std::exception_ptr error = failure_of(conversation.run(session));
  ASSERT_TRUE(error);
  // Both the close code and the reason the service gave have to be in the message.
  EXPECT_EQ(member_message<platform::RawProviderError>(error),
            "The Live service closed the connection (code 1011: internal error).");
  EXPECT_EQ(logs.count(LogLevel::kInfo, "Conversation ended successfully."), 0u);
}

// A service that ignores the closing handshake holds a failed conversation
// no longer than the close timeout (a second): the failure reaches the
// caller well inside the bound below.
TEST(GoogleRealtimeSessionTest, AFailedOutputEndsPromptlyWhenTheServiceIgnoresTheClose) {
  FakeLiveService live;
  // The transcription gives the failing output something to handle; after it the service stops
  // answering, the closing handshake included.
  live.after_setup(0, {live_text(content_message({{"outputTranscription", {{"text", "Hi"}}}})),
                       WsAction::hang()});
  GoogleRealtimeSession session(kModel, args_for(live));
  Conversation conversation;
  // Starts the session directly instead of through `run`, because the output streamer has to be
  // the failing one and no input is fed.
  morv_test::expect_raised_in_time<morv_core::ExceptionGroup>(
      morv_test::run_to_end(std::chrono::seconds(6), [&] {
        return session.start(
            InputStreamers{conversation.input},
            OutputStreamers{std::make_shared<morv_test::realtime::FailingOutput>()});
      }));
}

// Unreadable messages and payloads are skipped with a warning; the
// conversation goes on.
TEST(GoogleRealtimeSessionTest, MalformedMessagesAreWarnedAboutAndSkipped) {
  FakeLiveService live;
  // The two frames that are not JSON objects give the two "Skipped" warnings. "!!no base64" and
  // "AAE", which lacks its padding, give the two base64 warnings. "AAE=" decodes to two bytes and
  // is played. The thought and the numeric transcription emit nothing, and the list passed as
  // "args" gives the last warning. The turn's end comes in a binary frame, which must be read like
  // a text one.
  live.after_setup(
      0, {WsAction::text("not json"), WsAction::text("[1, 2]"),
          live_text(Json::parse(R"({"serverContent":{"modelTurn":{"parts":[
              {"inlineData":{"mimeType":"audio/pcm","data":"!!no base64"}},
              {"inlineData":{"mimeType":"audio/pcm","data":"AAE"}},
              {"inlineData":{"mimeType":"audio/pcm","data":"AAE="}},
              {"text":"a thought"}]},
              "inputTranscription":{"text":7}}})")),
          live_text(Json::parse(
              R"({"toolCall":{"functionCalls":[{"id":"c1","name":"echo","args":[1]}]}})")),
          WsAction::binary(R"({"serverContent":{"turnComplete":true}})")});
  GoogleRealtimeSession session(kModel, args_for(live));
  Conversation conversation;
  conversation.terminate_on(kTurnComplete);
  LogCapture logs;
  morv_test::run(conversation.run(session));

  EXPECT_EQ(conversation.handler->lines, (std::vector<std::string>{"audio 2", kTurnComplete}));
  EXPECT_EQ(logs.count(LogLevel::kWarning, "Skipped a message of the Live service"), 2u);
  EXPECT_EQ(logs.count(LogLevel::kWarning, "is not base64"), 2u);
  EXPECT_EQ(logs.count(LogLevel::kWarning, "its arguments are not a mapping"), 1u);
  // The call with unusable arguments is neither run nor answered.
  EXPECT_TRUE(live.client_messages().empty());
}

TEST(GoogleRealtimeSessionTest, AMessageOverTheBoundFailsTheConnection) {
  FakeLiveService live;
  live.after_setup(0, {live_text(audio_message(std::string(4096, 'x')))});
  GoogleRealtimeSessionArgs args = args_for(live);
  // The 4096 bytes of audio take 5464 characters in base64, far above this bound, whereas the
  // "setupComplete" before them fits. The failure therefore strikes a running conversation and
  // arrives inside a group.
  args.live_options.max_message_size = 1024;
  GoogleRealtimeSession session(kModel, args);
  const std::exception_ptr error = session_failure(session);
  ASSERT_TRUE(error);
  EXPECT_NE(member_message<platform::RawProviderError>(error).find("message too big"),
            std::string::npos);
}

TEST(GoogleRealtimeSessionTest, ASetupTheServiceDoesNotCompleteFailsWithTheReason) {
  struct Case {
    std::vector<WsAction> answer;
    std::string class_path;
    std::string message;
  };
  // A close, a wrong answer and no answer at all: each has its own class path, so callers can tell
  // them apart.
  const Case cases[] = {
      {{WsAction::close(1008, "API key not valid. Please pass a valid API key.")},
       "websockets.exceptions.ConnectionClosedError",
       "The Live service closed the connection before the setup was complete (code 1008: API "
       "key not valid. Please pass a valid API key.)."},
      {{live_text(content_message({{"turnComplete", true}}))},
       "google.genai.errors.APIError",
       "The Live service answered the setup without \"setupComplete\"."},
      {{}, "builtins.TimeoutError", "The Live service did not answer the setup in time."},
  };
  for (const Case& refusal : cases) {
    FakeLiveService live;
    // An empty list still counts as a refusal to the fake service: it then sends nothing, not even
    // "setupComplete", and the session runs into its timeout.
    live.refuse_setup(refusal.answer);
    GoogleRealtimeSessionArgs args = args_for(live);
    // Only the case without an answer should use this up; it is short so that the test does not
    // wait for long.
    args.live_options.setup_timeout = std::chrono::milliseconds(50);
    GoogleRealtimeSession session(kModel, args);
    expect_failure<platform::RawProviderError>(
        session_failure(session), [&](const platform::RawProviderError& refused) {
          EXPECT_EQ(refused.class_path(), refusal.class_path);
          EXPECT_EQ(std::string(refused.what()), refusal.message);
        });
  }
}

TEST(GoogleRealtimeSessionTest, TheKeyNeverShowsInARefusedHandshake) {
  morv_test::FakeWebSocketServer::Options options;
  options.reject_status = 400;
  // The response body quotes the key back, as a service might, so a message that copied the body
  // unchanged would give it away.
  options.reject_body = R"({"error": {"message": "API key )" + kKey + R"( not valid"}})";
  FakeLiveService live(options);
  GoogleRealtimeSession session(kModel, args_for(live));
  expect_failure<platform::RawProviderError>(
      session_failure(session), [](const platform::RawProviderError& refused) {
        EXPECT_EQ(refused.status_code(), 400);
        EXPECT_EQ(std::string(refused.what()).find(kKey), std::string::npos);
        EXPECT_EQ(refused.body_text().find(kKey), std::string::npos);
        // The refusal offers no parsed body; what is left of it is the text, checked above to be
        // without the key.
        EXPECT_FALSE(refused.body().has_value());
      });
}

TEST(GoogleRealtimeSessionTest, VertexAiConnectsWithABearerTokenAndTheModelResource) {
  morv_test::GoogleTokenEndpoint endpoint;
  FakeLiveService live;
  live.after_setup(0, {live_text(content_message({{"turnComplete", true}}))});
  GoogleRealtimeSessionArgs args;
  // The service account's token address points to the local endpoint, so the bearer token expected
  // below is the one handed out there.
  args.credentials_info = morv_test::service_account_info(endpoint.url());
  args.project_id = "my-project";
  args.location = "europe-west4";
  args.base_url = live.base_url();
  GoogleRealtimeSession session(kModel, args);
  Conversation conversation;
  conversation.terminate_on(kTurnComplete);
  morv_test::run(conversation.run(session));

  const auto handshake = live.server().handshakes().at(0);
  // Compared as a whole: with service account credentials there is no "?key=" in the target, and
  // the credential is in the header instead.
  EXPECT_EQ(handshake.target, platform::google_genai::kLiveVertexPath);
  EXPECT_EQ(handshake.headers.get("Authorization"), "Bearer ya29.token-1");
  // Vertex AI addresses a model by its full resource name, which the session builds from the
  // project, the location and the bare model name.
  EXPECT_EQ(live.setups().at(0)["model"],
            "projects/my-project/locations/europe-west4/publishers/google/models/" + kModel);
}

TEST(GoogleRealtimeSessionTest, WithoutACredentialTheKeyComesFromTheEnvironment) {
  // The space and the slash show that the key is encoded for the query: "env key/1" has to arrive
  // as "env+key%2F1". Both variables are put in place before the session is built and stay so
  // until the test ends.
  morv_test::ScopedEnv google_key("GOOGLE_API_KEY", "env key/1");
  morv_test::ScopedEnv gemini_key("GEMINI_API_KEY", nullptr);
  FakeLiveService live;
  live.after_setup(0, {live_text(content_message({{"turnComplete", true}}))});
  GoogleRealtimeSessionArgs args;
  args.base_url = live.base_url();
  GoogleRealtimeSession session(kModel, args);
  // A key found in the environment is not recorded among the parameters the caller gave.
  EXPECT_TRUE(session.client_params.empty());
  Conversation conversation;
  conversation.terminate_on(kTurnComplete);
  morv_test::run(conversation.run(session));

  EXPECT_EQ(live.server().handshakes().at(0).target,
            std::string(platform::google_genai::kLiveGenAiPath) + "?key=env+key%2F1");
}

TEST(GoogleRealtimeSessionTest, CancellingTheCallerCancelsTheConversation) {
  FakeLiveService live;
  live.after_setup(0, {live_text(audio_message("A0"))});
  GoogleRealtimeSession session(kModel, args_for(live));
  Conversation conversation;
  asio::cancellation_signal stop;
  conversation.handler->react = [&](const std::string&) -> awaitable<void> {
    // Posted, not emitted on the spot, so that the signal fires from the loop once this reaction
    // has let go, and not from inside the coroutine it cancels.
    asio::post(co_await asio::this_coro::executor,
               [&stop] { stop.emit(asio::cancellation_type::terminal); });
  };
  LogCapture logs;
  asio::io_context context;
  expect_cancelled_by(stop, context, conversation.run(session));
  // A cancelled conversation must not be logged as a success.
  EXPECT_EQ(logs.count(LogLevel::kInfo, "Conversation ended successfully."), 0u);
  EXPECT_EQ(conversation.output->state, nullptr);  // closed
  // The service sees a clean close, as at a normal end.
  EXPECT_EQ(live.server().wait_for_close_codes(1), std::vector<std::uint16_t>{1000});
}

TEST(GoogleRealtimeSessionTest, ConfigurationLayersDefaultsCallerEntriesAndTools) {
  // Each "$ref" is replaced by what it points to, and its sibling "description" is dropped. "Pet"
  // refers to "Address" in turn, so resolving has to go on inside the inserted definition. "$defs"
  // disappears afterwards, whereas "definitions" is left as an ordinary entry.
  const Json schema = Json::parse(R"({
      "type": "object",
      "properties": {"home": {"$ref": "#/$defs/Address", "description": "ignored"},
                     "pets": {"type": "array", "items": {"$ref": "#/$defs/Pet"}}},
      "$defs": {"Address": {"type": "object", "properties": {"city": {"type": "string"}}},
                "Pet": {"type": "object", "properties": {"home": {"$ref": "#/$defs/Address"}}}},
      "definitions": {"kept": true}})");
  auto noop = [](const Json&) -> awaitable<Json> { co_return Json(); };
  GoogleRealtimeSessionArgs args;
  args.api_key = morv_core::SecretString(kKey);
  // Two tools share one name. Both are declared to the service, but the lookup table holds one
  // entry per name, and the later tool wins.
  args.tools =
      std::vector<morv_core::Tool>{morv_core::Tool("find", "First.", schema, noop),
                                   morv_core::Tool("find", std::nullopt, Json::object(), noop)};
  // The caller's entries replace defaults of the same name, and a default that is not mentioned,
  // such as the output transcription, is kept. Tools passed as tools override even a "tools" entry
  // in this configuration.
  args.config = Json{{"response_modalities", {"TEXT"}},
                     {"input_audio_transcription", {{"language", "en"}}},
                     {"tools", "replaced"}};
  GoogleRealtimeSession session(kModel, args);

  const Json address = {{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}};
  EXPECT_EQ(
      unordered(session.config),
      unordered(Json{
          {"response_modalities", {"TEXT"}},
          {"input_audio_transcription", {{"language", "en"}}},
          {"output_audio_transcription", Json::object()},
          {"tools", Json::array({{{"function_declarations",
                                   Json::array({{{"name", "find"},
                                                 {"description", "First."},
                                                 {"parameters",
                                                  {{"type", "object"},
                                                   {"properties",
                                                    {{"home", address},
                                                     {"pets",
                                                      {{"type", "array"},
                                                       {"items",
                                                        {{"type", "object"},
                                                         {"properties", {{"home", address}}}}}}}}},
                                                   {"definitions", {{"kept", true}}}}},
                                                 {"behavior", "NON_BLOCKING"}},
                                                {{"name", "find"},
                                                 {"parameters", Json::object()},
                                                 {"behavior", "NON_BLOCKING"}}})}}})}}));
  EXPECT_EQ(session.tool_dict.size(), 1u);
  // The missing description identifies the second "find", as the first one has "First.".
  EXPECT_FALSE(session.tool_dict.at("find").description().has_value());
  EXPECT_EQ(session.client_params.names(), std::vector<std::string>{"api_key"});
}

TEST(GoogleRealtimeSessionTest, UnresolvableToolSchemasAndBadSettingsAreRefused) {
  auto noop = [](const Json&) -> awaitable<Json> { co_return Json(); };
  struct Case {
    const char* schema;
    const char* message_part;
  };
  // A cycle would expand without end, and "#" is one as well, since it designates the whole schema
  // that contains it. The other cases point outside the schema, to nothing, or are not a string.
  const Case cases[] = {
      {R"({"$ref": "#/$defs/Node", "$defs": {"Node": {"properties": {"next": {"$ref": "#/$defs/Node"}}}}})",
       "refers to itself"},
      {R"({"properties": {"a": {"$ref": "#"}}})", "refers to itself"},
      {R"({"properties": {"a": {"$ref": "other.json#/x"}}})", "only references within the schema"},
      {R"({"properties": {"a": {"$ref": "#/$defs/Missing"}}})", "designates nothing"},
      {R"({"properties": {"a": {"$ref": 7}}})", "is not a text"},
  };
  for (const Case& c : cases) {
    GoogleRealtimeSessionArgs args;
    args.api_key = morv_core::SecretString(kKey);
    args.tools = std::vector{morv_core::Tool("t", "d", Json::parse(c.schema), noop)};
    try {
      // The schema is resolved in the constructor, so a bad tool is refused before any connection
      // is made.
      GoogleRealtimeSession session(kModel, args);
      ADD_FAILURE() << c.schema;
    } catch (const morv_core::ValueError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message_part), std::string::npos) << error.what();
    }
  }
  // Definitions that multiply one another expand past any sensible size.
  Json defs = {{"d0", {{"type", "string"}}}};
  // Each definition refers twice to the one before it, so "d39" would unfold into 2^39 copies of
  // "d0". There is no cycle to detect, so it takes a limit on the expansion itself to refuse this
  // small schema.
  for (int i = 1; i < 40; ++i) {
    const std::string previous = "#/$defs/d" + std::to_string(i - 1);
    defs["d" + std::to_string(i)] = {
        {"properties", {{"a", {{"$ref", previous}}}, {"b", {{"$ref", previous}}}}}};
  }
  GoogleRealtimeSessionArgs wide;
  wide.api_key = morv_core::SecretString(kKey);
  wide.tools = std::vector{morv_core::Tool(
      "t", "d", {{"$defs", defs}, {"properties", {{"x", {{"$ref", "#/$defs/d39"}}}}}}, noop)};
  EXPECT_THROW(GoogleRealtimeSession(kModel, wide), morv_core::ValueError);

  {
    // The package is hidden for this block alone; the arguments are otherwise complete, so the
    // missing package is the reason for the error.
    morv_core::HideOptionalPackageForTesting hidden("google.genai");
    EXPECT_THROW(GoogleRealtimeSession(kModel, args_for_key()), morv_core::ImportError);
  }

  GoogleRealtimeSessionArgs two_keys;
  two_keys.api_key = morv_core::SecretString(kKey);
  // Even an empty object counts as a given credential, so together with the key there are two.
  two_keys.credentials_info = Json::object();
  try {
    GoogleRealtimeSession session(kModel, two_keys);
    ADD_FAILURE() << "two credentials were accepted";
  } catch (const morv_core::ValueError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Only one of `api_key`, `credentials_path`, or `credentials_info` may be provided. "
              "Use `api_key` for Google Gen AI and service account credentials (file path or "
              "dict)for Google Vertex AI.");
  }
}

TEST(GoogleRealtimeSessionTest, ASessionResumptionEntryInTheConfigurationFailsEachStart) {
  FakeLiveService live;
  GoogleRealtimeSessionArgs args = args_for(live);
  // The session adds its own resumption entry when it connects, so one from the caller would be a
  // second value for the same argument. The constructor accepts the configuration and the start
  // fails.
  args.config = Json{{"session_resumption", {{"handle", "mine"}}}};
  GoogleRealtimeSession session(kModel, args);
  expect_failure<morv_core::TypeError>(
      session_failure(session), [](const morv_core::TypeError& refused) {
        EXPECT_EQ(std::string(refused.what()),
                  "LiveConnectConfig() got multiple values for keyword argument "
                  "'session_resumption'");
      });
  // The conflict is found before a setup is sent, so the service sees none.
  EXPECT_TRUE(live.setups().empty());
}

}  // namespace
}  // namespace morv_inference::realtime_session
