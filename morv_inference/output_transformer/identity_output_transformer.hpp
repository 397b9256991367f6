// The pass-through output transformer: every item and event stays as it is.
//
//   IdentityOutputTransformer identity;
//   identity.transform(output);          // same items, in a new list
//   identity.transform_event(event);     // {event}
//
// Also the base of the event-filter, JSON and validation transformers.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "morv_inference/output_transformer/output_transformer.hpp"

namespace morv_inference::output_transformer {

class IdentityOutputTransformer : public BaseOutputTransformer {
 public:
  explicit IdentityOutputTransformer(
      std::optional<morv_core::EventEmitter> event_emitter = std::nullopt)
      : IdentityOutputTransformer("IdentityOutputTransformer", std::move(event_emitter)) {}

 protected:
  IdentityOutputTransformer(std::string_view class_name,
                            std::optional<morv_core::EventEmitter> event_emitter)
      : BaseOutputTransformer(class_name, std::move(event_emitter)) {}

  std::vector<schema::LMOutputItem> do_transform_output_item(
      const schema::LMOutputItem& output_item) override;
  EventList do_transform_event(const EventPtr& event) override;
};

}  // namespace morv_inference::output_transformer
