/*
 * Shortens two LiteLLM type names and supplies default-constructed arguments.
 */
#pragma once

using morv_inference::lm_invoker::LiteLLMArguments;
using morv_inference::lm_invoker::LiteLLMCompletion;
inline LiteLLMArguments arguments;
