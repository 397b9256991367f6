#pragma once

namespace header_example {
using namespace morv_inference::schema;
}  // namespace header_example
