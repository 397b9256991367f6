/*
 * Runs the subclass hooks do_transform_output_item and do_transform_event over whole outputs and
 * single events. transform replaces the items in place, transform_event returns the resulting
 * events, and emit sends them through the emitter one after another, in order.
 */
#include "morv_inference/output_transformer/output_transformer.hpp"

#include "morv_core/errors.hpp"

namespace morv_inference::output_transformer {

EventPtr share_event(const morv_core::Event& event) {
  return EventPtr(event.clone());
}

BaseOutputTransformer::BaseOutputTransformer(std::string_view class_name,
                                             std::optional<morv_core::EventEmitter> event_emitter)
    : event_emitter(std::move(event_emitter)),
      class_name_(class_name),
      logger_(morv_core::LoggerManager().get_logger(class_name)) {}

schema::LMOutput& BaseOutputTransformer::transform(schema::LMOutput& output) {
  std::vector<schema::LMOutputItem> transformed;
  for (const schema::LMOutputItem& item : output.outputs) {
    for (schema::LMOutputItem& result : do_transform_output_item(item)) {
      transformed.push_back(std::move(result));
    }
  }
  // Assigned only after all items are done, so an exception from a hook leaves the output as it
  // was.
  output.outputs = std::move(transformed);
  return output;
}

EventList BaseOutputTransformer::transform_event(const EventPtr& event) {
  return do_transform_event(event);
}

boost::asio::awaitable<void> BaseOutputTransformer::emit(EventPtr event) {
  if (!event_emitter) {
    throw morv_core::ValueError("Event emitter must be set to emit events.");
  }
  const EventList events = do_transform_event(event);
  for (const EventPtr& result : events) {
    co_await event_emitter->emit(*result);
  }
}

boost::asio::awaitable<void> BaseOutputTransformer::emit(const morv_core::Event& event) {
  // The clone is made when this coroutine first runs, so the event must stay alive until the
  // awaitable is awaited.
  co_await emit(share_event(event));
}

}  // namespace morv_inference::output_transformer
