// The deprecated builder of the legacy output transformer types.
//
//   auto json = build_output_transformer("json", emitter);   // logs a deprecation warning
//
// Builds only "identity", "json" and "think_tag", always passing the event
// emitter. A type outside the table raises ValueError "Invalid output
// transformer type: ..."; a newer type raises ValueError "Newer output
// transformer type '<type>' is not supported by `build_output_transformer()`.
// Please use `OutputTransformerConfig.from_config()` instead.". Use
// `OutputTransformerConfig::from_config` instead.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "morv_core/event_emitter.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_inference/output_transformer/output_transformer.hpp"
#include "morv_inference/schema/enums.hpp"

namespace morv_inference::output_transformer {

// The types the deprecated builder still builds.
extern const std::vector<schema::OutputTransformerType>& LEGACY_OUTPUT_TRANSFORMER_TYPES;

std::shared_ptr<BaseOutputTransformer> build_output_transformer(
    std::string_view type, std::optional<morv_core::EventEmitter> event_emitter = std::nullopt,
    const morv_core::Kwargs& kwargs = {});
std::shared_ptr<BaseOutputTransformer> build_output_transformer(
    schema::OutputTransformerType type,
    std::optional<morv_core::EventEmitter> event_emitter = std::nullopt,
    const morv_core::Kwargs& kwargs = {});

}  // namespace morv_inference::output_transformer
