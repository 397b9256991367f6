/*
 * Supplies configurations, an emitter and a declared trace for streaming, plus text and an output.
 */
#pragma once

#include "morv_core/event_emitter.hpp"
#include "morv_inference/observability/lm_stream_trace.hpp"

using morv_inference::schema::ResponseEvent;
inline std::vector<morv_inference::output_transformer::OutputTransformerConfig> configs;
inline std::optional<morv_core::EventEmitter> emitter;
// The trace of the call being streamed.
extern morv_inference::observability::LMStreamTraceState trace;
// Starts empty, as does the delta below, until an example sets it.
inline std::string id;
inline std::string delta;
inline LMOutput output;
