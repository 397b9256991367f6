#pragma once

#include "morv_inference/schema/dm_input.hpp"

namespace header_example {
using namespace morv_inference::schema;
inline morv_inference::schema::DMContent state;
inline morv_inference::schema::DMQuestions questions;
}  // namespace header_example
