#pragma once

namespace header_example {
using morv_core::Kwargs;
using morv_inference::schema::VectorFuserType;
}  // namespace header_example
