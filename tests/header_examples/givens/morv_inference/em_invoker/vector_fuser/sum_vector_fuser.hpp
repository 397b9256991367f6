#pragma once

namespace header_example {
using morv_inference::schema::Vector;
}  // namespace header_example
