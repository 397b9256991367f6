#pragma once

#include "morv_inference/schema/type_alias.hpp"

namespace header_example {
using namespace morv_inference::schema;
inline morv_inference::schema::AttachmentPtr image;
}  // namespace header_example
