// The base of every output transformer.
//
// An output transformer post-processes what one language-model call produces:
// the final `LMOutput`, item by item, and each stream event before it reaches
// the caller's event emitter. Subclasses implement two hooks that return
// lists: an empty list drops the item or event, one element keeps or replaces
// it, several split it.
//
//   class Upper : public IdentityOutputTransformer { /* ... do_transform_event ... */ };
//
//   Upper upper;
//   upper.transform(output);                 // same object, items replaced
//   EventList events = upper.transform_event(event);
//   co_await upper.emit(event);              // needs an event emitter
//
// `emit` without an event emitter throws ValueError "Event emitter must be set
// to emit events."; errors of a hook or of the emitter propagate unchanged.
// `transform` replaces the output's items only after every hook call
// succeeded.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/event.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/schema/lm_output.hpp"

namespace morv_inference::output_transformer {

// Stream events travel by shared pointer so that a transformer can hand on the
// very event it was given.
using EventPtr = std::shared_ptr<const morv_core::Event>;
using EventList = std::vector<EventPtr>;

// A shared copy of `event` that keeps its concrete record type.
EventPtr share_event(const morv_core::Event& event);

class BaseOutputTransformer {
 public:
  virtual ~BaseOutputTransformer() = default;
  BaseOutputTransformer(const BaseOutputTransformer&) = delete;
  BaseOutputTransformer& operator=(const BaseOutputTransformer&) = delete;

  // The concrete class's name ("ThinkTagOutputTransformer"); names the logger.
  const std::string& class_name() const noexcept { return class_name_; }

  virtual schema::LMOutput& transform(schema::LMOutput& output);
  EventList transform_event(const EventPtr& event);
  boost::asio::awaitable<void> emit(EventPtr event);
  boost::asio::awaitable<void> emit(const morv_core::Event& event);

  std::optional<morv_core::EventEmitter> event_emitter;

 protected:
  BaseOutputTransformer(std::string_view class_name,
                        std::optional<morv_core::EventEmitter> event_emitter);

  virtual std::vector<schema::LMOutputItem> do_transform_output_item(
      const schema::LMOutputItem& output_item) = 0;
  virtual EventList do_transform_event(const EventPtr& event) = 0;

  const morv_core::Logger& logger() const noexcept { return logger_; }

 private:
  std::string class_name_;
  morv_core::Logger logger_;
};

}  // namespace morv_inference::output_transformer
