// The public utilities: OpenAI and OpenRouter helpers, Google authentication
// parameters, LangChain model loading, platform and trace-attribute checks,
// media base64 decoding and serialised-size measurement.
//
// The shared invoker builder (build_invoker.hpp) is the family builders'
// machinery; callers use `build_lm_invoker` and its siblings instead.
#pragma once

#include "morv_inference/utils/google.hpp"
#include "morv_inference/utils/io_utils.hpp"
#include "morv_inference/utils/langchain.hpp"
#include "morv_inference/utils/openai.hpp"
#include "morv_inference/utils/openrouter.hpp"
#include "morv_inference/utils/size.hpp"
#include "morv_inference/utils/validation.hpp"
