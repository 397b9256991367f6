#pragma once

#include "morv_inference/dm_invoker/zududore_dm_invoker.hpp"

using namespace morv_inference::schema;
