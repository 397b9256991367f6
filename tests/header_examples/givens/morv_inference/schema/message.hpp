/*
 * Supplies a thinking record and a tool call as separate message pieces.
 */
#pragma once

inline morv_inference::schema::Thinking thinking;
inline morv_inference::schema::ToolCall tool_call;
