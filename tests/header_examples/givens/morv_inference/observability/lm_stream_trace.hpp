/*
 * Supplies a declared span, transformer configurations and an emitter for tracing a stream.
 */
#pragma once

#include "morv_core/event_emitter.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/output_transformer/output_transformer_config.hpp"

using morv_inference::output_transformer::OutputTransformerChain;
extern platform::otel::Span span;
inline std::vector<morv_inference::output_transformer::OutputTransformerConfig> configs;
// Absent at first, so an example must set it before dereferencing it.
inline std::optional<morv_core::EventEmitter> emitter;
