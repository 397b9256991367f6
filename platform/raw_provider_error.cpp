#include "platform/raw_provider_error.hpp"

namespace platform {

std::string RawProviderError::class_name() const {
  const auto dot = info_.class_path.rfind('.');
  return dot == std::string::npos ? info_.class_path : info_.class_path.substr(dot + 1);
}

}  // namespace platform
