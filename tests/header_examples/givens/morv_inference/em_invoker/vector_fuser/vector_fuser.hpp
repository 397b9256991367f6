#pragma once

#include "morv_inference/em_invoker/vector_fuser/sum_vector_fuser.hpp"

using morv_inference::schema::Vector;
