#include "morv_core/event_emitter.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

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
// whether the emitter had one handler or several.
TEST(EventEmitter, AHandlerAddedDuringDeliveryGetsTheNextEvents) {
  for (int first_handlers : {1, 2}) {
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
    run([&]() -> boost::asio::awaitable<void> {
      co_await emitter.emit(Event(Json("a"), "one"));
      co_await emitter.emit(Event(Json("b"), "two"));
    }());
    std::vector<std::string> expected{"0:one"};
    if (first_handlers == 2) {
      expected.push_back("1:one");
    }
    expected.push_back("0:two");
    if (first_handlers == 2) {
      expected.push_back("1:two");
    }
    expected.push_back("late:two");
    EXPECT_EQ(seen, expected) << first_handlers << " handlers";
  }
}

// A record handed over, or built by the call, reaches the handlers as
// `emit` gives it: in order, its concrete type kept, a handler added
// meanwhile getting the next one, and a handler's error reaching the caller;
// with one handler or several.
TEST(EventEmitter, HandedOverRecordsReachHandlersAsEmitted) {
  for (auto [first_handlers, built] : {std::pair{1, false}, {2, false}, {1, true}, {2, true}}) {
    EventEmitter emitter;
    std::vector<std::string> seen;
    auto collector = std::make_shared<CollectingEventHandler>();
    for (int i = 0; i < first_handlers; ++i) {
      emitter.add_handler(std::make_shared<CallbackEventHandler>([&, i](const Event& e) {
        seen.push_back(std::to_string(i) + ":" + e.type);
        if (e.type == "one" && i == 0) {
          emitter.add_handler(collector);
        }
        if (e.type == "boom") {
          throw RuntimeError("sink broke");
        }
      }));
    }
    auto hand_over = [&](const char* value, const char* type) {
      if (built) {
        return emitter.emit_made([=] { return ResponseLike(Json(value), type); });
      }
      return emitter.emit_owned(ResponseLike(Json(value), type));
    };
    run([&]() -> boost::asio::awaitable<void> {
      co_await hand_over("a", "one");
      co_await hand_over("b", "two");
    }());
    std::vector<std::string> expected{"0:one", "0:two"};
    if (first_handlers == 2) {
      expected = {"0:one", "1:one", "0:two", "1:two"};
    }
    EXPECT_EQ(seen, expected) << first_handlers << " handlers";
    ASSERT_EQ(collector->types(), std::vector<std::string>{"two"}) << first_handlers;
    EXPECT_EQ(collector->events()[0]->class_name(), "ResponseLike");
    EXPECT_EQ(collector->events()[0]->value, Json("b"));
    EXPECT_THROW(run(hand_over("x", "boom")), RuntimeError);
  }
}

// An emitter kept as it is until the emission is awaited: one handler or
// several, each gets the record as emitted, and an error reaches the caller.
TEST(EventEmitter, KeptEmissionsReachHandlersAsEmitted) {
  for (int handlers : {1, 2}) {
    EventEmitter emitter;
    std::vector<std::string> seen;
    for (int i = 0; i < handlers; ++i) {
      emitter.add_handler(std::make_shared<CallbackEventHandler>([&, i](const Event& e) {
        seen.push_back(std::to_string(i) + ":" + e.class_name() + ":" + e.value.get<std::string>());
        if (e.type == "boom") {
          throw RuntimeError("sink broke");
        }
      }));
    }
    run(emitter.emit_kept(ResponseLike(Json("a"), "response")));
    std::vector<std::string> expected{"0:ResponseLike:a"};
    if (handlers == 2) {
      expected.push_back("1:ResponseLike:a");
    }
    EXPECT_EQ(seen, expected) << handlers << " handlers";
    EXPECT_THROW(run(emitter.emit_kept(Event(Json("x"), "boom"))), RuntimeError) << handlers;
  }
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
