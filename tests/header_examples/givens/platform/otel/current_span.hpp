/*
 * Declares a shared tracer and invoker, so an example can trace a call.
 */
#pragma once

#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "platform/otel/tracer.hpp"

extern std::shared_ptr<platform::otel::Tracer> tracer;
extern std::shared_ptr<morv_inference::lm_invoker::BaseLMInvoker> invoker;
