#include <gtest/gtest.h>

#include <string>

#include "platform/openai/realtime.hpp"

namespace {

using platform::openai::parse_realtime_event;

TEST(OpenAIRealtimeEvents, OnlyTypedObjectsWithinTheDepthBoundAreEvents) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const std::string deep_member = R"({"type":"x","a":)" + deep + "}";
  struct Case {
    std::string text;
    bool event;
  };
  for (const Case& c :
       {Case{R"({"type":"response.done"})", true}, Case{"not json", false}, Case{"[1,2]", false},
        Case{R"({"type":3})", false}, Case{R"({"delta":"x"})", false}, Case{deep, false},
        Case{deep_member, false}}) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(parse_realtime_event(c.text).has_value(), c.event);
  }
}

}  // namespace
