// Language-model invokers: the base pipeline, the builder and the provider invokers.
#pragma once

#include "morv_inference/lm_invoker/azure_openai_lm_invoker.hpp"
#include "morv_inference/lm_invoker/bedrock_lm_invoker.hpp"
#include "morv_inference/lm_invoker/build_lm_invoker.hpp"
#include "morv_inference/lm_invoker/deepseek_lm_invoker.hpp"
#include "morv_inference/lm_invoker/google_lm_invoker.hpp"
#include "morv_inference/lm_invoker/invoke_options.hpp"
#include "morv_inference/lm_invoker/langchain_lm_invoker.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/lm_invoker_options.hpp"
#include "morv_inference/lm_invoker/openai_chat_completions_lm_invoker.hpp"
#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"
#include "morv_inference/lm_invoker/openrouter_lm_invoker.hpp"
#include "morv_inference/lm_invoker/sea_lion_lm_invoker.hpp"
#include "morv_inference/lm_invoker/snowflake_lm_invoker.hpp"
