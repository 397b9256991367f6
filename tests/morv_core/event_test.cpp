/*
 * Pins the field order and exact text of an event's JSON and repr forms.
 */
#include "morv_core/event.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

namespace morv_core {
namespace {

TEST(Event, DumpsFieldsInOrder) {
  Event event(Json("hi"), "response");
  // A fixed time keeps the text stable: 1'700'000'000 seconds give 22:13:20, and the remaining
  // 123'456 microseconds become the fraction.
  event.timestamp = Timestamp(std::chrono::microseconds(1'700'000'000'123'456));
  EXPECT_EQ(event.to_json().dump(),
            R"({"id":null,"value":"hi","level":"info","type":"response",)"
            R"("timestamp":"2023-11-14T22:13:20.123456+00:00","metadata":{}})");
  event.id = "b1";
  EXPECT_EQ(event.repr(),
            "Event(id='b1', value='hi', level=<EventLevel.INFO: 'info'>, type='response', "
            "timestamp='2023-11-14T22:13:20.123456+00:00', metadata={})");
}

}  // namespace
}  // namespace morv_core
