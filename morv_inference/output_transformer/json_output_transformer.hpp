// Lifts one JSON object out of a text output into a structured output.
//
// For each text item, the span from the first "{" to the last "}" is parsed;
// an object becomes a structured item in the text's place, and the prose
// around it is dropped:
//
//  'Here you go: {"a": 1}'  ->  structured {"a": 1}
//
// Text without such a span passes silently. A span that does not parse (two
// objects, a brace in trailing prose, nesting deeper than the JSON depth
// bound) leaves the item as it was and logs the warning "Failed to parse JSON
// string from LM output. Fallback to original output.". Stream events pass
// unchanged.
#pragma once

#include <optional>
#include <vector>

#include "morv_inference/output_transformer/identity_output_transformer.hpp"

namespace morv_inference::output_transformer {

class JSONOutputTransformer : public IdentityOutputTransformer {
 public:
  explicit JSONOutputTransformer(
      std::optional<morv_core::EventEmitter> event_emitter = std::nullopt)
      : IdentityOutputTransformer("JSONOutputTransformer", std::move(event_emitter)) {}

 protected:
  std::vector<schema::LMOutputItem> do_transform_output_item(
      const schema::LMOutputItem& output_item) override;
};

}  // namespace morv_inference::output_transformer
