// The request-processor package: `LMInvokerCascade`, `LMRequestProcessor`,
// `UsesLM` and `build_lm_request_processor`. `FallbackLMRequestProcessor`
// lives in request_processor/lm_request_processor.hpp.
#pragma once

#include "morv_inference/request_processor/build_lm_request_processor.hpp"
#include "morv_inference/request_processor/lm_request_processor.hpp"
#include "morv_inference/request_processor/uses_lm_mixin.hpp"
