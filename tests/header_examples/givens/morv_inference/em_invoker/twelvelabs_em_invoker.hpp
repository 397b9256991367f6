#pragma once

#include "morv_core/retry.hpp"

namespace header_example {
using morv_core::RetryConfig;
inline morv_inference::schema::AttachmentPtr clip;
}  // namespace header_example
