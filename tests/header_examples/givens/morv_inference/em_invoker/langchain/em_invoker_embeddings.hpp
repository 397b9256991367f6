/*
 * Makes `Vector` available unqualified and declares an embedding invoker pointer that starts null.
 */
#pragma once

#include "morv_inference/em_invoker/em_invoker.hpp"

using morv_inference::schema::Vector;
inline std::shared_ptr<morv_inference::em_invoker::BaseEMInvoker> invoker;
