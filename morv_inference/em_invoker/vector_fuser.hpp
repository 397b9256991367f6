// The vector fusers: `AverageVectorFuser`, `SumVectorFuser` and their factory
// `build_vector_fuser`. `BaseVectorFuser` lives in vector_fuser/vector_fuser.hpp.
#pragma once

#include "morv_inference/em_invoker/vector_fuser/average_vector_fuser.hpp"
#include "morv_inference/em_invoker/vector_fuser/build_vector_fuser.hpp"
#include "morv_inference/em_invoker/vector_fuser/sum_vector_fuser.hpp"
