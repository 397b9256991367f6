/*
 * Tests the records and coroutine-based parts of the core together: events and their emitter,
 * tools, text chunks, context rendering and components. Coroutines go through the `run` helper,
 * which drives each one to its end, so the tests read as plain synchronous code and errors reach
 * them as ordinary exceptions. Printed forms are compared as exact text, so the order of fields
 * matters throughout.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <sstream>

#include "morv_core/chunk.hpp"
#include "morv_core/component.hpp"
#include "morv_core/constants.hpp"
#include "morv_core/context_config.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/event.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_core/tool.hpp"

namespace morv_core {
namespace {

// Spawns the coroutine on a private context, runs that context until no work is left, then returns
// the result or rethrows the coroutine's exception. The context has to run before `get`, which
// would otherwise block forever, since nothing else drives the coroutine.
template <typename T>
T run(boost::asio::awaitable<T> awaitable) {
  boost::asio::io_context context;
  auto future = boost::asio::co_spawn(context, std::move(awaitable), boost::asio::use_future);
  context.run();
  return future.get();
}

class ResponseLike : public Event {
 public:
  using Event::Event;
  // Copies at the derived type; a copy made as a plain Event would lose this class's name.
  std::unique_ptr<Event> clone() const override { return std::make_unique<ResponseLike>(*this); }
  std::string class_name() const override { return "ResponseLike"; }
};

TEST(EventType, SuffixesConcatenate) {
  EXPECT_EQ(event_type_with_suffix(EventType::THINKING, EventTypeSuffix::START), "thinking_start");
  EXPECT_EQ(event_type_with_suffix(EventType::RESPONSE, EventTypeSuffix::END), "response_end");
}

TEST(Event, DumpsFieldsInOrder) {
  Event event(Json("hi"), "response");
  // A fixed time makes the dump repeatable: 1,700,000,000 seconds is 22:13:20 on that day, and the
  // remaining 123,456 microseconds become the fraction.
  event.timestamp = Timestamp(std::chrono::microseconds(1'700'000'000'123'456));
  EXPECT_EQ(event.to_json().dump(),
            R"({"id":null,"value":"hi","level":"info","type":"response",)"
            R"("timestamp":"2023-11-14T22:13:20.123456+00:00","metadata":{}})");
  event.id = "b1";
  // The repr shows the level as an enum member with name and value, where the JSON form has the
  // value alone.
  EXPECT_EQ(event.repr(),
            "Event(id='b1', value='hi', level=<EventLevel.INFO: 'info'>, type='response', "
            "timestamp='2023-11-14T22:13:20.123456+00:00', metadata={})");
}

TEST(EventEmitter, DeliversToHandlersInOrderKeepingConcreteTypes) {
  auto collector = std::make_shared<CollectingEventHandler>();
  std::vector<std::string> seen;
  EventEmitter emitter({std::make_shared<CallbackEventHandler>(
                            [&](const Event& e) { seen.push_back("cb:" + e.type); }),
                        collector});
  // The lambda is a temporary that lives until `run` returns, so its captures stay valid while the
  // coroutine executes. Keeping the awaitable for a later statement would leave them dangling.
  run([&]() -> boost::asio::awaitable<void> {
    co_await emitter.emit(ResponseLike(Json("a"), "response_start"));
    co_await emitter.emit(Event(Json("b"), "response"));
  }());
  EXPECT_EQ(seen, (std::vector<std::string>{"cb:response_start", "cb:response"}));
  EXPECT_EQ(collector->types(), (std::vector<std::string>{"response_start", "response"}));
  EXPECT_EQ(collector->events()[0]->class_name(), "ResponseLike");
}

TEST(EventEmitter, HandlerErrorsPropagate) {
  EventEmitter emitter({std::make_shared<CallbackEventHandler>(
      [](const Event&) { throw RuntimeError("sink broke"); })});
  // The handler's error passes through the emitter's coroutine and the future before it arrives
  // here.
  EXPECT_THROW(run(emitter.emit(Event(Json("x"), "response"))), RuntimeError);
}

TEST(EventEmitter, PrintHandlerWritesEveryRecord) {
  std::ostringstream out;
  EventEmitter emitter = EventEmitter::with_print_handler(out);
  run([&]() -> boost::asio::awaitable<void> {
    const Event text(Json("hello"), "response");
    const Event audio(Json::binary({1, 2, 3}), "audio");
    const Event activity(Json{{"query", "x"}}, "activity");
    co_await emitter.emit(text);
    co_await emitter.emit(audio);
    co_await emitter.emit(activity);
  }());
  // Strings print bare, binary values as a byte count and objects in Python's form.
  EXPECT_EQ(out.str(), "[response] hello\n[audio] <3 bytes>\n[activity] {'query': 'x'}\n");
}

Tool make_adder() {
  // Wraps a plain function as a tool. Only "a" is required by the schema, and the function itself
  // takes 0 for a missing "b".
  return Tool::from_sync(
      "add", "Adds two numbers.",
      Json{{"type", "object"},
           {"properties", {{"a", {{"type", "number"}}}, {"b", {{"type", "number"}}}}},
           {"required", {"a"}},
           {"additionalProperties", false}},
      [](const Json& args) { return Json(args["a"].get<int>() + args.value("b", 0)); });
}

TEST(Tool, InvokesWithNamedArguments) {
  const Tool tool = make_adder();
  EXPECT_EQ(run(tool.invoke(Json{{"a", 2}, {"b", 3}})), 5);
  EXPECT_EQ(tool.to_json()["input_schema"]["required"], Json::array({"a"}));
  EXPECT_TRUE(tool.repr().starts_with(
      "Tool(name='add', description='Adds two numbers.', input_schema={'type': 'object', "))
      << tool.repr();
}

TEST(Tool, RejectsArgumentsAPythonFunctionWouldReject) {
  const Tool tool = make_adder();
  try {
    // The schema check must come before the call: the function reads "a" from a const object,
    // where the JSON library requires the name to exist.
    run(tool.invoke(Json{{"b", 3}}));
    FAIL();
  } catch (const TypeError& error) {
    EXPECT_STREQ(error.what(), "add() missing 1 required argument: 'a'");
  }
  try {
    // "c" is refused because the schema sets additionalProperties to false.
    run(tool.invoke(Json{{"a", 1}, {"c", 3}}));
    FAIL();
  } catch (const TypeError& error) {
    EXPECT_STREQ(error.what(), "add() got an unexpected keyword argument 'c'");
  }
  EXPECT_THROW(Tool("", std::nullopt, Json::object(), nullptr), ValueError);
}

TEST(Tool, FunctionErrorsPropagateUnchanged) {
  const Tool tool("fail", std::nullopt, Json::object(),
                  [](const Json&) -> boost::asio::awaitable<Json> {
                    throw KeyError("inner");
                    // Never reached, but it makes the lambda a coroutine, so the error is raised
                    // when the tool is awaited and not while the awaitable is being created.
                    co_return Json();
                  });
  EXPECT_THROW(run(tool.invoke(nullptr)), KeyError);
}

TEST(Chunk, BuildsFromMappingAndPrints) {
  // The unknown name "extra" is ignored, and a score that was not given prints as None.
  const Chunk chunk = Chunk::from_json(
      Json{{"content", "passage"}, {"metadata", {{"url", "u"}}}, {"id", "c1"}, {"extra", 1}});
  EXPECT_EQ(chunk.repr(), "Chunk(id='c1', content='passage', metadata={'url': 'u'}, score=None)");
  EXPECT_EQ(chunk.to_json().dump(),
            R"({"id":"c1","content":"passage","metadata":{"url":"u"},"score":null})");
  EXPECT_THROW(Chunk(Json(5)), ValueError);
  // Without a given id each chunk gets a new one, 36 characters long like a UUID with its hyphens.
  EXPECT_NE(Chunk(Json("a")).id(), Chunk(Json("a")).id());
  EXPECT_EQ(Chunk(Json("a")).id().size(), 36u);
}

TEST(ContextConfig, RendersSelectedFields) {
  const ContextConfig config;
  // With no fields to show there is no result at all, unlike the empty template below, which
  // yields an empty string.
  EXPECT_FALSE(config.render(Json::object()));
  EXPECT_EQ(*config.render(Json{{"filename", "a.png"}}), R"({"filename": "a.png"})");

  ContextConfig custom("Name: {filename} ({mime_type}) {url} {other} {metadata_json}",
                       std::vector<std::string>{"b", "zz"});
  // Values are inserted without being expanded again, so the "{url}" inside the file name
  // survives. The absent mime_type and url become empty, the unknown "{other}" is left alone, and
  // of the selected keys only "b" exists in the metadata.
  EXPECT_EQ(*custom.render(Json{{"filename", "{url}é"}, {"metadata", {{"a", 1}, {"b", 2}}}}),
            "Name: {url}é ()  {other} {\"b\": 2}");

  ContextConfig empty("", std::nullopt);
  EXPECT_EQ(*empty.render(Json{{"filename", "x"}}), "");
  // Binary data has no JSON form, so rendering it throws.
  EXPECT_THROW(config.render(Json{{"metadata", {{"raw", Json::binary({1})}}}}), TypeError);
  EXPECT_EQ(ContextConfig::from_json(Json{{"metadata_keys", {"k"}}}).metadata_keys,
            std::vector<std::string>{"k"});
  EXPECT_THROW(ContextConfig::from_json(Json{{"template", 3}}), ValueError);
}

class Greeter : public Component {
 public:
  std::string class_name() const override { return "Greeter"; }
  std::string logger_name() const { return logger().name(); }

 protected:
  boost::asio::awaitable<std::any> run_main(const Kwargs& kwargs) override {
    // The result travels as std::any, so the caller must cast to exactly std::string.
    co_return std::string("hello ") + kwargs.json("name").get<std::string>();
  }
};

// Overrides nothing, to show that a component without a main operation can be created and fails
// only when run.
class Empty : public Component {};

TEST(Component, RunReachesTheMainOperation) {
  Greeter greeter;
  EXPECT_EQ(std::any_cast<std::string>(run(greeter.run(Kwargs{{"name", "ada"}}))), "hello ada");
  // The logger takes its name from `class_name`.
  EXPECT_EQ(greeter.logger_name(), "Greeter");
  Empty empty;
  EXPECT_THROW(run(empty.run({})), NotImplementedError);
}

}  // namespace
}  // namespace morv_core
