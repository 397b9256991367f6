#include "morv_inference/version.hpp"

namespace morv_inference {

std::string_view version() noexcept {
  return "0.1.0";
}

}  // namespace morv_inference
