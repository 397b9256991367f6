#include <gtest/gtest.h>

#include <string>

#include "platform/realtime_event_reader.hpp"

namespace {

// A server event, as the receive loop takes one: a JSON object whose "type"
// is text, read within the depth bound.
TEST(OpenAIRealtimeEvents, OnlyTypedObjectsWithinTheDepthBoundAreEvents) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deep_member = R"({"type":"x","a":)" + deep + "}";
  struct Case {
    std::string text;
    bool event;
  };
  platform::RealtimeEventReader reader;
  for (const Case& c :
       {Case{R"({"type":"response.done"})", true}, Case{"not json", false}, Case{"[1,2]", false},
        Case{R"({"type":3})", false}, Case{R"({"delta":"x"})", false}, Case{deep, false},
        Case{deep_member, false}}) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(reader.read_in_place(c.text, 0) && reader.type().is_text(), c.event);
  }
}

}  // namespace
