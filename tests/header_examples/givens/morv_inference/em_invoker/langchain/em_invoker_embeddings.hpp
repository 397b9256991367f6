#pragma once

#include "morv_inference/em_invoker/em_invoker.hpp"

namespace header_example {
using morv_inference::schema::Vector;
inline std::shared_ptr<morv_inference::em_invoker::BaseEMInvoker> invoker;
}  // namespace header_example
