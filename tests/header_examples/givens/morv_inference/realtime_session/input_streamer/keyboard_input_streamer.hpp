#pragma once

namespace header_example {
inline int pipe_read_end = 0;
}  // namespace header_example
