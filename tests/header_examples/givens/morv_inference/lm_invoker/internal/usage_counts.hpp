/*
 * Puts usage JSON beside the output and logger that the usage-count examples need.
 */
#pragma once

using morv_inference::schema::TokenUsage;
inline LMOutput output;
inline Json usage;
extern const morv_core::Logger& logger;
