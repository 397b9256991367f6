#pragma once

namespace header_example {
using morv_inference::schema::Vector;
inline Vector a;
inline Vector b;
}  // namespace header_example
