/*
 * Declares a shared invoker without defining it, so including this header creates none.
 */
#pragma once

#include "morv_inference/lm_invoker/lm_invoker.hpp"

extern std::shared_ptr<morv_inference::lm_invoker::BaseLMInvoker> invoker;
