// The block events of a streamed call as "type:value", in order, for
// comparing what the caller saw without the ids the library makes.
//
//   EXPECT_EQ(morv_test::block_events(call.events),
//             (std::vector<std::string>{"response_start:", "response:Hi", "response_end:"}));
//
// Block events are the response, thinking and code ones; activities and
// other events are left out. A value that is no string shows as nothing
// after the colon.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "morv_core/event.hpp"

namespace morv_test {

inline std::vector<std::string> block_events(
    const std::vector<std::shared_ptr<const morv_core::Event>>& events) {
  std::vector<std::string> result;
  for (const auto& event : events) {
    if (event->type.starts_with("response") || event->type.starts_with("thinking") ||
        event->type.starts_with("code")) {
      result.push_back(event->type + ":" +
                       (event->value.is_string() ? event->value.get<std::string>() : ""));
    }
  }
  return result;
}

}  // namespace morv_test
