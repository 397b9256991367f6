#pragma once

namespace header_example {
using morv_inference::schema::ModelProvider;
}  // namespace header_example
