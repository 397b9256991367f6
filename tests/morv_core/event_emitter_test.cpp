#include "morv_core/event_emitter.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "morv_core/async_sync.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/event.hpp"
#include "tests/support/run.hpp"

namespace morv_core {
namespace {

using morv_test::run;

class ResponseLike : public Event {
 public:
  using Event::Event;
  std::unique_ptr<Event> clone() const override { return std::make_unique<ResponseLike>(*this); }
  std::string class_name() const override { return "ResponseLike"; }
};

// Records what it sees, and may suspend: on events of the type `wait_on`,
// until `gate` is set; on every event, for one post when `post` is set.
// `waiting` tells a test that the handler is suspended at the gate. It
// fails an event of the type "boom:" and its name, as `recording` does.
class RecordingCoroutineHandler final : public EventHandler {
 public:
  RecordingCoroutineHandler(std::string name, std::vector<std::string>& seen)
      : name_(std::move(name)), seen_(seen) {}

  boost::asio::awaitable<void> handle(const Event& event) override {
    seen_.push_back(name_ + ":" + event.type);
    if (event.type == wait_on) {
      waiting = true;
      co_await gate.wait();
      waiting = false;
      seen_.push_back(name_ + ":" + event.type + ":resumed");
    }
    if (post) {
      co_await boost::asio::post(co_await boost::asio::this_coro::executor,
                                 boost::asio::use_awaitable);
    }
    if (event.type == "boom:" + name_) {
      throw RuntimeError("coroutine sink broke");
    }
  }

  std::string wait_on;
  bool post = false;
  bool waiting = false;
  AsyncEvent gate;

 private:
  std::string name_;
  std::vector<std::string>& seen_;
};

std::shared_ptr<CallbackEventHandler> recording(std::string name, std::vector<std::string>& seen) {
  return std::make_shared<CallbackEventHandler>([name, &seen](const Event& event) {
    seen.push_back(name + ":" + event.type);
    if (event.type == "boom:" + name) {
      throw RuntimeError("sink broke");
    }
  });
}

// Emits "one" then "two" through `emit`, or through `emit_now` as a stream
// loop does: what the emitter leaves is awaited before the next emission.
boost::asio::awaitable<void> emit_each(const EventEmitter& emitter, bool through_emit) {
  static constexpr const char* kTypes[] = {"one", "two"};
  for (const char* type : kTypes) {
    const Event event(Json(type), type);
    if (through_emit) {
      co_await emitter.emit(event);
    } else if (Emission pending = emitter.emit_now(event)) {
      co_await pending.rest();
    }
  }
}

TEST(EventEmitter, DeliversToHandlersInOrderKeepingConcreteTypes) {
  auto collector = std::make_shared<CollectingEventHandler>();
  std::vector<std::string> seen;
  EventEmitter emitter({std::make_shared<CallbackEventHandler>(
                            [&](const Event& e) { seen.push_back("cb:" + e.type); }),
                        collector});
  run([&]() -> boost::asio::awaitable<void> {
    co_await emitter.emit(ResponseLike(Json("a"), "response_start"));
    co_await emitter.emit(Event(Json("b"), "response"));
  }());
  EXPECT_EQ(seen, (std::vector<std::string>{"cb:response_start", "cb:response"}));
  EXPECT_EQ(collector->types(), (std::vector<std::string>{"response_start", "response"}));
  EXPECT_EQ(collector->events()[0]->class_name(), "ResponseLike");
}

// A handler added while an event is being delivered gets the events after it,
// whether the emitter had one handler or several, through `emit` or
// `emit_now`.
TEST(EventEmitter, AHandlerAddedDuringDeliveryGetsTheNextEvents) {
  for (auto [first_handlers, through_emit] :
       {std::pair{1, true}, {2, true}, {1, false}, {2, false}}) {
    EventEmitter emitter;
    std::vector<std::string> seen;
    auto late = std::make_shared<CallbackEventHandler>(
        [&](const Event& e) { seen.push_back("late:" + e.type); });
    bool added = false;
    for (int i = 0; i < first_handlers; ++i) {
      emitter.add_handler(std::make_shared<CallbackEventHandler>([&, i](const Event& e) {
        seen.push_back(std::to_string(i) + ":" + e.type);
        if (!added) {
          added = true;
          emitter.add_handler(late);
        }
      }));
    }
    run(emit_each(emitter, through_emit));
    std::vector<std::string> expected{"0:one"};
    if (first_handlers == 2) {
      expected.push_back("1:one");
    }
    expected.push_back("0:two");
    if (first_handlers == 2) {
      expected.push_back("1:two");
    }
    expected.push_back("late:two");
    EXPECT_EQ(seen, expected) << first_handlers << " handlers" << (through_emit ? "" : " now");
  }
}

// Handlers that complete at once run inside `emit_now`, in order, with no
// coroutine and no event loop; a plain callable is one of them.
TEST(EventEmitter, HandlersThatCompleteAtOnceRunInsideEmitNow) {
  std::vector<std::string> seen;
  auto collector = std::make_shared<CollectingEventHandler>();
  EventEmitter emitter({recording("a", seen), collector});
  emitter.add_handler([&seen](const Event& event) { seen.push_back("plain:" + event.type); });
  const ResponseLike event(Json("hi"), "response");
  Emission pending = emitter.emit_now(event);
  EXPECT_FALSE(pending);
  EXPECT_EQ(seen, (std::vector<std::string>{"a:response", "plain:response"}));
  ASSERT_EQ(collector->events().size(), 1u);
  EXPECT_EQ(collector->events()[0]->class_name(), "ResponseLike");
  EXPECT_FALSE(EventEmitter().emit_now(event));
}

// Whatever the mix, every handler sees every event in the order the handlers
// were added, through `emit` and through `emit_now`, with coroutine handlers
// that suspend and ones that do not, first, between or last.
TEST(EventEmitter, MixedHandlersSeeEveryEventInOrder) {
  const std::vector<std::string> layouts = {"c", "sc", "cs", "scs", "csc", "cc"};
  for (const std::string& layout : layouts) {
    for (bool suspending : {false, true}) {
      for (bool through_emit : {false, true}) {
        std::vector<std::string> seen;
        EventEmitter emitter;
        std::vector<std::string> names;
        for (std::size_t i = 0; i < layout.size(); ++i) {
          const std::string name = layout.substr(i, 1) + std::to_string(i);
          names.push_back(name);
          if (layout[i] == 's') {
            emitter.add_handler(recording(name, seen));
          } else {
            auto handler = std::make_shared<RecordingCoroutineHandler>(name, seen);
            handler->post = suspending;
            emitter.add_handler(handler);
          }
        }
        run(emit_each(emitter, through_emit));
        std::vector<std::string> expected;
        for (const char* type : {"one", "two"}) {
          for (const std::string& name : names) {
            expected.push_back(name + ":" + type);
          }
        }
        EXPECT_EQ(seen, expected) << layout << (suspending ? " suspending" : "")
                                  << (through_emit ? " emit" : " emit_now");
      }
    }
  }
}

// A handler that suspends holds back the handlers after it and the next
// event: while it waits, nothing else has seen what comes after it.
TEST(EventEmitter, ASuspendedHandlerHoldsBackTheRestAndTheNextEvent) {
  for (bool last : {false, true}) {
    std::vector<std::string> seen;
    auto waiting = std::make_shared<RecordingCoroutineHandler>("c", seen);
    waiting->wait_on = "one";
    EventEmitter emitter({recording("a", seen), waiting});
    if (!last) {
      emitter.add_handler(recording("b", seen));
    }
    std::vector<std::string> while_waiting;
    run([&]() -> boost::asio::awaitable<void> {
      const auto executor = co_await boost::asio::this_coro::executor;
      boost::asio::co_spawn(executor, emit_each(emitter, false), boost::asio::detached);
      while (!waiting->waiting) {
        co_await boost::asio::post(executor, boost::asio::use_awaitable);
      }
      while_waiting = seen;
      waiting->gate.set();
      while (seen.size() < (last ? 5u : 7u)) {
        co_await boost::asio::post(executor, boost::asio::use_awaitable);
      }
    }());
    EXPECT_EQ(while_waiting, (std::vector<std::string>{"a:one", "c:one"})) << last;
    std::vector<std::string> expected{"a:one", "c:one", "c:one:resumed", "b:one",
                                      "a:two", "c:two", "b:two"};
    if (last) {
      expected = {"a:one", "c:one", "c:one:resumed", "a:two", "c:two"};
    }
    EXPECT_EQ(seen, expected) << last;
  }
}

// A handler's error reaches the caller, from `emit_now` itself for a handler
// that completes at once and from what is left for a coroutine, and the
// handlers after it do not see the event.
TEST(EventEmitter, AHandlersErrorReachesTheCallerAndStopsTheEvent) {
  for (const char* failing : {"s", "c"}) {
    for (bool through_emit : {false, true}) {
      std::vector<std::string> seen;
      EventEmitter emitter({recording("a", seen)});
      if (failing == std::string("s")) {
        emitter.add_handler(recording("f", seen));
      } else {
        auto handler = std::make_shared<RecordingCoroutineHandler>("f", seen);
        handler->post = true;
        emitter.add_handler(handler);
      }
      emitter.add_handler(recording("z", seen));
      const Event boom(Json("x"), "boom:f");
      if (through_emit) {
        EXPECT_THROW(run(emitter.emit(boom)), RuntimeError);
      } else if (failing == std::string("s")) {
        EXPECT_THROW((void)emitter.emit_now(boom), RuntimeError);
      } else {
        Emission pending = emitter.emit_now(boom);
        ASSERT_TRUE(pending);
        EXPECT_THROW(run(pending.rest()), RuntimeError);
      }
      EXPECT_EQ(seen, (std::vector<std::string>{"a:boom:f", "f:boom:f"}))
          << failing << (through_emit ? " emit" : " emit_now");
    }
  }
}

// `emit` holds the handlers for its call: the emitter may go first.
TEST(EventEmitter, EmitHoldsItsHandlers) {
  std::vector<std::string> seen;
  auto emitter = std::make_unique<EventEmitter>(std::vector<std::shared_ptr<EventHandler>>{
      recording("a", seen), std::make_shared<RecordingCoroutineHandler>("c", seen)});
  const Event event(Json("x"), "one");
  boost::asio::awaitable<void> emission = emitter->emit(event);
  emitter.reset();
  run(std::move(emission));
  EXPECT_EQ(seen, (std::vector<std::string>{"a:one", "c:one"}));
}

TEST(EventEmitter, HandlerErrorsPropagate) {
  EventEmitter emitter({std::make_shared<CallbackEventHandler>(
      [](const Event&) { throw RuntimeError("sink broke"); })});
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
  EXPECT_EQ(out.str(), "[response] hello\n[audio] <3 bytes>\n[activity] {'query': 'x'}\n");
}

}  // namespace
}  // namespace morv_core
