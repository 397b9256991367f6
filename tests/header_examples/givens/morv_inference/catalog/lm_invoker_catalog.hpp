#pragma once

#include "morv_inference/lm_invoker/operations/prompt_operations/prompt_operations.hpp"
#include "morv_inference/schema/config.hpp"

using morv_inference::schema::ClientConfig;
using morv_inference::schema::ClientLifecycle;
