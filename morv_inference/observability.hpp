// Tracing of model calls: the tracer, span attributes, stream timing and trace-content capture.
#pragma once

#include "morv_inference/observability/lm_span_attribute_setter.hpp"
#include "morv_inference/observability/lm_stream_trace.hpp"
#include "morv_inference/observability/lm_trace_content.hpp"
#include "morv_inference/observability/schema.hpp"
#include "morv_inference/observability/tracing.hpp"
