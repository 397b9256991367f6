/*
 * Supplies message JSON, a tool result and an output for the chat-completions wire examples.
 */
#pragma once

#include "morv_inference/observability/tracing.hpp"
#include "morv_inference/schema/tool_result.hpp"

using morv_inference::observability::SpanAttribute;
inline Json message, part;
inline morv_inference::schema::ToolResult result;
inline LMOutput output;
