#pragma once

#include "tests/header_examples/realtime_streamers.hpp"

namespace header_example {
inline std::string key;
inline std::vector<morv_core::Tool> tools;
}  // namespace header_example
