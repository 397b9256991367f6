#pragma once

namespace header_example {
using morv_core::Kwargs;
inline std::string gateway;
}  // namespace header_example
