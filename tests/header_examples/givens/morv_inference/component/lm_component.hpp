/*
 * Both invoker pointers start null, so an example must assign them before dereferencing.
 */
#pragma once

#include "morv_inference/lm_invoker/lm_invoker.hpp"

inline std::shared_ptr<morv_inference::lm_invoker::BaseLMInvoker> invoker, backup;
