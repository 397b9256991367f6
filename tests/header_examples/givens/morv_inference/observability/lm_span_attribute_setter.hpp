/*
 * Lends a read-only setter and trace context with a mutable span, and supplies messages, tools and
 * an output to record.
 */
#pragma once

#include "platform/otel/span.hpp"

extern const morv_inference::observability::LMSpanAttributeSetter setter;
extern platform::otel::Span span;
extern const morv_inference::observability::LMTraceContext context;
inline std::vector<morv_inference::schema::Message> messages;
inline std::vector<morv_inference::schema::LMTool> tools;
inline LMOutput output;
