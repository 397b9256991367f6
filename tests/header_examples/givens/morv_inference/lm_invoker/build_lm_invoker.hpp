#pragma once

namespace header_example {
using morv_core::Kwargs;
}  // namespace header_example
