#include "morv_inference/schema/events.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <string>
#include <vector>

#include "morv_core/event_emitter.hpp"

namespace morv_inference::schema {
namespace {

using morv_core::EventLevel;
using morv_core::Json;

TEST(BlockEvents, FactoriesSetTypeIdAndValue) {
  struct Case {
    std::string name;
    morv_core::Event event;
    std::optional<std::string> id;
    std::string value;
    std::string type;
  };
  const std::vector<Case> cases = {
      {"response start", ResponseEvent::start("b1"), "b1", "", "response_start"},
      {"response content", ResponseEvent::content("b1", "Hel"), "b1", "Hel", "response"},
      {"response end", ResponseEvent::end("b1"), "b1", "", "response_end"},
      {"bare content", ResponseEvent::content(), std::nullopt, "", "response"},
      {"thinking start", ThinkingEvent::start(), std::nullopt, "", "thinking_start"},
      {"thinking end", ThinkingEvent::end("t"), "t", "", "thinking_end"},
      {"code start", CodeEvent::start("c"), "c", "", "code_start"},
      {"code end", CodeEvent::end(), std::nullopt, "", "code_end"},
      {"block start", BlockBasedEvent::start(), std::nullopt, "", "_start"},
      {"block content", BlockBasedEvent::content("x", "v"), "x", "v", ""},
      {"block end", BlockBasedEvent::end(), std::nullopt, "", "_end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.event.id, c.id);
    EXPECT_EQ(c.event.value, Json(c.value));
    EXPECT_EQ(c.event.type, c.type);
    EXPECT_EQ(c.event.level, EventLevel::kInfo);
    EXPECT_EQ(c.event.metadata, Json::object());
  }
}

TEST(BlockEvents, FactoriesKeepTheCallingClass) {
  ResponseEvent start = ResponseEvent::start("b");
  EXPECT_EQ(start.class_name(), "ResponseEvent");
  std::unique_ptr<morv_core::Event> copy = ThinkingEvent::content("t", "x").clone();
  EXPECT_NE(dynamic_cast<ThinkingEvent*>(copy.get()), nullptr);
  EXPECT_EQ(copy->class_name(), "ThinkingEvent");
  EXPECT_EQ(ResponseEvent::event_types(),
            (std::array<std::string, 3>{"response", "response_start", "response_end"}));
}

TEST(BlockEvents, TypeMustBeOneTheRecordAdmits) {
  EXPECT_THROW(ResponseEvent::create(std::nullopt, "", "thinking"), ValidationError);
  EXPECT_THROW(CodeEvent::create(std::nullopt, "", std::string(morv_core::EventType::RESPONSE)),
               ValidationError);
  EXPECT_EQ(ResponseEvent::create(std::nullopt, "", "response_end").type, "response_end");
  EXPECT_EQ(BlockBasedEvent::create(std::nullopt, "", "anything").type, "anything");
}

TEST(ActivityEvents, FromActivityDumpsTheActivity) {
  ActivityEvent bare = ActivityEvent::from_activity();
  EXPECT_EQ(bare.value, Json::object());
  EXPECT_FALSE(bare.id.has_value());
  EXPECT_EQ(bare.type, morv_core::EventType::ACTIVITY);
  EXPECT_EQ(bare.class_name(), "ActivityEvent");

  Activity activity =
      Activity::create(ActivityType::kMcpCall, Json{{"server_name", "docs"}, {"args", {{"q", 1}}}});
  ActivityEvent event = ActivityEvent::from_activity("a1", activity);
  EXPECT_EQ(event.id, "a1");
  EXPECT_EQ(event.value.dump(), R"({"type":"mcp_call","server_name":"docs","args":{"q":1}})");

  EXPECT_THROW(ActivityEvent::create(Json("text")), ValidationError);
  EXPECT_THROW(ActivityEvent::create(Json::object(), std::nullopt, "response"), ValidationError);
}

TEST(BlockEvents, ThinkingThenResponseStreamThroughAnEmitter) {
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  morv_core::EventEmitter emitter({collector});
  boost::asio::io_context io;
  boost::asio::co_spawn(
      io,
      [&]() -> boost::asio::awaitable<void> {
        co_await emitter.emit(ThinkingEvent::start("t"));
        co_await emitter.emit(ThinkingEvent::content("t", "let me see"));
        co_await emitter.emit(ThinkingEvent::end("t"));
        co_await emitter.emit(ResponseEvent::start("r"));
        co_await emitter.emit(ResponseEvent::content("r", "Hi"));
        co_await emitter.emit(ResponseEvent::end("r"));
      },
      boost::asio::detached);
  io.run();
  EXPECT_EQ(collector->types(),
            (std::vector<std::string>{"thinking_start", "thinking", "thinking_end",
                                      "response_start", "response", "response_end"}));
  auto events = collector->events();
  ASSERT_EQ(events.size(), 6u);
  EXPECT_NE(dynamic_cast<const ThinkingEvent*>(events[0].get()), nullptr);
  EXPECT_NE(dynamic_cast<const ResponseEvent*>(events[5].get()), nullptr);
  EXPECT_EQ(events[2]->id, "t");
  EXPECT_EQ(events[3]->id, "r");
}

}  // namespace
}  // namespace morv_inference::schema
