// The library's version, as released.
#pragma once

#include <string_view>

namespace morv_inference {

std::string_view version() noexcept;

}  // namespace morv_inference
