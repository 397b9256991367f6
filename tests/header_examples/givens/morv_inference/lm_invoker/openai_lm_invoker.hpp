#pragma once

namespace header_example {
using morv_inference::schema::LMOutput;
}  // namespace header_example
