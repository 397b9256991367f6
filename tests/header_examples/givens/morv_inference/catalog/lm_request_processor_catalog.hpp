#pragma once

#include "morv_inference/schema/lm_output.hpp"

namespace header_example {
using morv_inference::schema::LMOutput;
}  // namespace header_example
