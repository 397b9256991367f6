/*
 * Supplies a default-constructed trace content config that the examples can name.
 */
#pragma once

#include "morv_inference/observability/lm_trace_content.hpp"

using morv_inference::observability::LMTraceContentConfig;
inline LMTraceContentConfig config;
