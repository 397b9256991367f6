#pragma once

#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"

using morv_inference::lm_invoker::BaseLMInvoker;
using morv_inference::lm_invoker::OpenAILMInvoker;
using morv_inference::schema::ModelProvider;
