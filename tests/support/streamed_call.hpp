// One invoker call with an event emitter: the output and every event the
// call emitted, in order.
//
//   morv_test::StreamedCall call = morv_test::streamed_call(*invoker, LMInput(std::string("Hi")));
//   EXPECT_EQ(call.events.front()->type, "response_start");
//
// Runs the call to completion on its own io_context (`morv_test::run`);
// whatever the call throws propagates.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "morv_core/event.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "tests/support/run.hpp"

namespace morv_test {

struct StreamedCall {
  morv_inference::schema::LMOutput output;
  std::vector<std::shared_ptr<const morv_core::Event>> events;
};

inline StreamedCall streamed_call(morv_inference::lm_invoker::BaseLMInvoker& invoker,
                                  morv_inference::schema::LMInput input) {
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  auto output =
      run(invoker.invoke(std::move(input), std::nullopt, morv_core::EventEmitter({collector})));
  return {std::move(output), collector->events()};
}

}  // namespace morv_test
