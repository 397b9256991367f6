#pragma once

#include "morv_inference/em_invoker/vector_fuser/sum_vector_fuser.hpp"

namespace header_example {
using morv_inference::schema::Vector;
}  // namespace header_example
