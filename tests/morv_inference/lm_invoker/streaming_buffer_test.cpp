/*
 * Plays a provider's stream into `StreamingBufferMixin` delta by delta, then checks both the
 * events sent out and the output put together. Each delta first switches the buffer to its kind,
 * which closes a block of another kind into `output`, and is then added to the buffer. Text and
 * thinking deltas also go through the chain to a collecting handler, while tool call fragments
 * send no events. A stream must finish with `end()`, or its last block stays in the buffer and
 * never reaches `output`.
 */
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/lm_invoker/mixin/streaming_buffer_mixin.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "scripted_invoker.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_inference::lm_invoker::LMInvokerOptions;
using morv_inference::lm_invoker::mixin::StreamingBufferMixin;
using morv_inference::output_transformer::OutputTransformerChain;
using morv_inference::schema::LMOutput;
using morv_inference::schema::ResponseEvent;
using morv_inference::schema::StreamBuffer;
using morv_inference::schema::StreamBufferType;
using morv_inference::schema::ThinkingEvent;

// A host that streams Chat-Completions style: the test drives it delta by
// delta as a provider's stream would.
class StreamingHost : public morv_test::ScriptedInvoker, public StreamingBufferMixin {
 public:
  static std::shared_ptr<StreamingHost> create(bool thinking) {
    LMInvokerOptions options;
    options.thinking = thinking;
    // The protected constructor rules out `make_shared`. This `create` also hides the inherited
    // overloads, so a host is made only from the thinking flag.
    return initialized(std::shared_ptr<StreamingHost>(
        new StreamingHost(morv_inference::schema::ModelId::from_string("groq/model"), options)));
  }
  std::string class_name() const override { return "StreamingHost"; }

  boost::asio::awaitable<void> text(std::string delta) {
    // The switch must come first because it sets the id that the next line reads. Deltas in a row
    // of the same kind keep that id.
    co_await _switch_buffer(StreamBufferType::TEXT, buffer, output, *chain);
    co_await chain->emit(ResponseEvent::content(buffer.id, delta));
    buffer.text += delta;
  }
  boost::asio::awaitable<void> reasoning(std::string delta) {
    // Returning before the switch matters: a hidden thinking delta must not close a text block
    // that is still open.
    if (!thinking().enabled) {
      co_return;
    }
    co_await _switch_buffer(StreamBufferType::THINKING, buffer, output, *chain);
    co_await chain->emit(ThinkingEvent::content(buffer.id, delta));
    buffer.thinking += delta;
  }
  // `key` tells which call a fragment belongs to. Key "0" with `{"q":` and then `"x"}` joins into
  // `{"q":"x"}`; key "1" then starts another call. For a continued call, `id` and `name` are
  // ignored.
  boost::asio::awaitable<void> fragment(std::string key, std::string id, std::string name,
                                        std::string arguments) {
    co_await _switch_buffer(StreamBufferType::TOOL_CALL, buffer, output, *chain);
    if (key == buffer.id) {
      // A reference into the buffered JSON, so the append changes the held arguments in place.
      std::string& held = buffer.tool_call["function"]["arguments"].get_ref<std::string&>();
      held += arguments;
      co_return;
    }
    // Going from one tool call to another does not change the buffer's kind, so the switch above
    // does not close the earlier call. It has to be flushed here before its fields are
    // overwritten. For the first fragment nothing is held and nothing is added.
    _flush_tool_call_buffer(buffer, output);
    buffer.id = key;
    buffer.tool_call = {{"id", id}, {"function", {{"name", name}, {"arguments", arguments}}}};
  }
  boost::asio::awaitable<void> end() { co_await _switch_buffer("", buffer, output, *chain); }

  // Must be declared before `chain`, whose initializer passes this handler to the emitter; members
  // are initialized in declaration order.
  std::shared_ptr<morv_core::CollectingEventHandler> events =
      std::make_shared<morv_core::CollectingEventHandler>();
  std::unique_ptr<OutputTransformerChain> chain = std::make_unique<OutputTransformerChain>(
      OutputTransformerChain::from_configs({}, morv_core::EventEmitter({events})));
  StreamBuffer buffer;
  LMOutput output;

 protected:
  StreamingHost(morv_inference::schema::ModelId id, LMInvokerOptions options)
      : ScriptedInvoker(std::move(id), std::move(options), {}) {}
};

struct Seen {
  std::string type;
  std::string id;
  std::string value;
};

// Flattens events for comparison: a missing id or a value that is not a string becomes "".
std::vector<Seen> seen(const morv_core::CollectingEventHandler& events) {
  std::vector<Seen> result;
  for (const auto& event : events.events()) {
    result.push_back({event->type, event->id.value_or(""),
                      event->value.is_string() ? event->value.get<std::string>() : ""});
  }
  return result;
}

TEST(StreamingBufferTest, BlocksOfOneKindShareAnIdAndCloseIntoOneItem) {
  auto host = StreamingHost::create(true);
  // The host is passed as a parameter rather than captured: a coroutine keeps its parameters in
  // its frame, while captures live in the temporary lambda object.
  morv_test::run([](StreamingHost& h) -> boost::asio::awaitable<void> {
    co_await h.reasoning("r1");
    co_await h.reasoning("r2");
    co_await h.text("t1");
    co_await h.text("t2");
    co_await h.fragment("0", "call_a", "lookup", "{\"q\":");
    co_await h.fragment("0", "call_a", "lookup", "\"x\"}");
    co_await h.fragment("1", "call_b", "fetch", "{}");
    co_await h.text("t3");
    co_await h.end();
  }(*host));

  const std::vector<Seen> events = seen(*host->events);
  // Four events for thinking, four for the first text block and three for the second; the tool
  // calls in between add none.
  ASSERT_EQ(events.size(), 11u);
  // Ids are generated at run time, so they are read from the start events at 0, 4 and 8 and used
  // to build the expected list.
  const std::string u1 = events[0].id;
  const std::string u2 = events[4].id;
  const std::string u3 = events[8].id;
  EXPECT_EQ(u1.size(), 36u);
  EXPECT_EQ(std::set<std::string>({u1, u2, u3}).size(), 3u);
  const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
      {"thinking_start", u1, ""}, {"thinking", u1, "r1"},     {"thinking", u1, "r2"},
      {"thinking_end", u1, ""},   {"response_start", u2, ""}, {"response", u2, "t1"},
      {"response", u2, "t2"},     {"response_end", u2, ""},   {"response_start", u3, ""},
      {"response", u3, "t3"},     {"response_end", u3, ""}};
  std::vector<std::tuple<std::string, std::string, std::string>> actual;
  for (const Seen& event : events) {
    actual.emplace_back(event.type, event.id, event.value);
  }
  EXPECT_EQ(actual, expected);

  const LMOutput& output = host->output;
  // The two tool calls are closed in different ways: `call_a` by the flush when key "1" arrives,
  // `call_b` by the switch to "t3".
  ASSERT_EQ(output.outputs.size(), 5u);
  EXPECT_EQ(output.thinkings().at(0)->thinking, "r1r2");
  EXPECT_EQ(output.texts(), (std::vector<std::string>{"t1t2", "t3"}));
  ASSERT_EQ(output.tool_calls().size(), 2u);
  EXPECT_EQ(output.tool_calls()[0]->id, "call_a");
  EXPECT_EQ(output.tool_calls()[0]->args, (Json{{"q", "x"}}));
  EXPECT_EQ(output.tool_calls()[1]->name, "fetch");
  std::vector<std::string> kinds;
  for (const auto& item : output.outputs) {
    kinds.push_back(item.type);
  }
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"thinking", "text", "tool_call", "tool_call", "text"}));
  EXPECT_EQ(host->buffer.type, "");
  EXPECT_EQ(host->buffer.id, "");
}

TEST(StreamingBufferTest, TheLastResponseEndClosesTheStream) {
  auto host = StreamingHost::create(true);
  morv_test::run([](StreamingHost& h) -> boost::asio::awaitable<void> {
    co_await h.text("only");
    co_await h.end();
  }(*host));
  const std::vector<Seen> events = seen(*host->events);
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].type, "response_end");
  EXPECT_EQ(events[2].id, events[0].id);
}

TEST(StreamingBufferTest, ThinkingDisabledProducesNoThinking) {
  auto host = StreamingHost::create(false);
  morv_test::run([](StreamingHost& h) -> boost::asio::awaitable<void> {
    co_await h.reasoning("hidden");
    co_await h.text("shown");
    co_await h.end();
  }(*host));
  EXPECT_TRUE(host->output.thinkings().empty());
  EXPECT_EQ(host->output.texts(), std::vector<std::string>{"shown"});
  for (const Seen& event : seen(*host->events)) {
    // `rfind` with position 0 matches only at the start, so `npos` means the type does not begin
    // with "thinking".
    EXPECT_EQ(event.type.rfind("thinking", 0), std::string::npos);
  }
}

TEST(StreamingBufferTest, MalformedArgumentsStopTheSwitchAndKeepTheBuffer) {
  auto host = StreamingHost::create(true);
  EXPECT_THROW(morv_test::run([](StreamingHost& h) -> boost::asio::awaitable<void> {
                 // Empty arguments are not valid JSON, but they are parsed only when the call is
                 // closed, so the error comes from the following `text`. It is thrown before the
                 // switch changes anything: the tool call stays buffered and no response event
                 // goes out.
                 co_await h.fragment("0", "call_a", "lookup", "");
                 co_await h.text("after");
               }(*host)),
               morv_core::JSONDecodeError);
  EXPECT_TRUE(host->output.outputs.empty());
  EXPECT_EQ(host->buffer.type, "tool_call");
  EXPECT_EQ(host->buffer.id, "0");
  EXPECT_FALSE(host->buffer.tool_call.empty());
  EXPECT_TRUE(host->events->events().empty());

  auto empty_object = StreamingHost::create(true);
  morv_test::run([](StreamingHost& h) -> boost::asio::awaitable<void> {
    co_await h.fragment("0", "call_a", "lookup", "{}");
    co_await h.end();
  }(*empty_object));
  ASSERT_EQ(empty_object->output.tool_calls().size(), 1u);
  EXPECT_EQ(empty_object->output.tool_calls()[0]->args, Json::object());
}

TEST(StreamingBufferTest, AChainWithoutEmitterFailsOnTheFirstStart) {
  auto host = StreamingHost::create(true);
  // Replaces the chain with one that has no emitter, so the first start event fails inside the
  // switch.
  host->chain = std::make_unique<OutputTransformerChain>(OutputTransformerChain::from_configs({}));
  EXPECT_THROW(morv_test::run(host->text("x")), morv_core::ValueError);
  // The failed start event leaves the buffer already switched.
  EXPECT_EQ(host->buffer.type, "text");
}

}  // namespace
