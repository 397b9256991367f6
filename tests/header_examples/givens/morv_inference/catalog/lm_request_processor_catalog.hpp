#pragma once

#include "morv_inference/schema/lm_output.hpp"

using morv_inference::schema::LMOutput;
