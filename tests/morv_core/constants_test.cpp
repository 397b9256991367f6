/*
 * Checks that an event type and a suffix join into one lowercase name with an underscore between
 * them.
 */
#include "morv_core/constants.hpp"

#include <gtest/gtest.h>

namespace morv_core {
namespace {

TEST(EventType, SuffixesConcatenate) {
  EXPECT_EQ(event_type_with_suffix(EventType::THINKING, EventTypeSuffix::START), "thinking_start");
  EXPECT_EQ(event_type_with_suffix(EventType::RESPONSE, EventTypeSuffix::END), "response_end");
}

}  // namespace
}  // namespace morv_core
