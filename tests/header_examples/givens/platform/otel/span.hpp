/*
 * Declares a tracer reference, so examples borrow it rather than own it.
 */
#pragma once

extern platform::otel::Tracer& tracer;
