/*
 * `tracer` is declared but not defined here, so linking code that uses it needs a definition
 * elsewhere.
 */
#pragma once

#include "platform/otel/tracer.hpp"

namespace internal = morv_inference::internal;
extern platform::otel::Tracer& tracer;
inline std::string name;
inline platform::otel::SpanOptions options;
inline Json trace;
