/*
 * Keeps the output alias and a null shared invoker inside the examples' namespace.
 */
#pragma once

#include "morv_inference/lm_invoker/lm_invoker.hpp"

namespace header_example {
using morv_inference::schema::LMOutput;
inline std::shared_ptr<morv_inference::lm_invoker::BaseLMInvoker> invoker;
}  // namespace header_example
