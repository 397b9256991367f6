/*
 * Returns each output item as a copy and each event as the same pointer, in a one-element list
 * that subclasses can override.
 */
#include "morv_inference/output_transformer/identity_output_transformer.hpp"

namespace morv_inference::output_transformer {

std::vector<schema::LMOutputItem> IdentityOutputTransformer::do_transform_output_item(
    const schema::LMOutputItem& output_item) {
  return {output_item};
}

EventList IdentityOutputTransformer::do_transform_event(const EventPtr& event) {
  return {event};
}

}  // namespace morv_inference::output_transformer
