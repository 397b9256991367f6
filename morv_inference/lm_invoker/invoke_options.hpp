// What one call of a language-model invoker takes besides its messages.
//
//   LMOutput answer = co_await invoker->invoke(std::string("What is 2 + 2?"));
//
//   InvokeOptions options{.event_emitter = emitter, .max_calls = 5};
//   LMOutput streamed = co_await invoker->invoke(messages, std::move(options));
//
// Inside a coroutine the options are named before the `co_await`, as above
// (docs/architecture.md, awaited calls); outside one,
// `run(invoker->invoke(messages, {.max_calls = 5}))` is fine.
//
// What the fields switch on (the pipeline's rules, gathered here):
//   - An `event_emitter` turns streaming on: the provider is asked for a
//     stream and its events reach the emitter as they arrive, through the
//     invoker's output transformers. Without one the call is made whole.
//   - A response schema or an image-generation native tool on the invoker
//     turns streaming off whatever the caller passes: the emitter is dropped
//     and hears nothing from the call.
//   - Tools run only when `max_calls` is above 1. The invoker then runs the
//     tool calls the model asks for (in parallel), hands their results back
//     and calls the model again, at most `max_calls` model calls in all. With
//     the default 1 the tool calls come back in the output for the caller.
//   - `hyperparameters` replace the invoker's default hyperparameters for
//     this call; the provider's required configuration stays underneath, and
//     a key that overrides the invoker's built-in configuration is warned
//     about.
//   - `trace_attributes` (a JSON object of scalars) go on every model-call
//     span, below the library's own attributes; `trace_config` chooses what
//     content the spans capture (capture-domain name to its setting).
//
// Errors: `morv_core::ValueError` "`max_calls` cannot be lower than 1." before
// anything else happens.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/capture.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_core/json.hpp"

namespace morv_inference::lm_invoker {

// Capture-domain name to its configuration, as `morv_core::capture_content` takes it.
using TraceConfig = std::vector<std::pair<std::string, morv_core::CaptureValue>>;

struct InvokeOptions {
  std::optional<morv_core::Json> hyperparameters = {};
  std::optional<morv_core::EventEmitter> event_emitter = {};
  int max_calls = 1;
  std::optional<morv_core::Json> trace_attributes = {};
  std::optional<TraceConfig> trace_config = {};
};

}  // namespace morv_inference::lm_invoker
