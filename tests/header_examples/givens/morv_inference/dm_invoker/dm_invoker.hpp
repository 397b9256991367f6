#pragma once

#include "morv_inference/dm_invoker/zududore_dm_invoker.hpp"

namespace header_example {
using namespace morv_inference::schema;
}  // namespace header_example
