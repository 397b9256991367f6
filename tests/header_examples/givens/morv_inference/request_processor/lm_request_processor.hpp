/*
 * Supplies a prompt builder, two invokers and a backup processor, all null until an example
 * assigns them.
 */
#pragma once

#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/prompt_builder/prompt_builder.hpp"

inline std::shared_ptr<morv_inference::prompt_builder::PromptBuilder> builder;
inline std::shared_ptr<morv_inference::lm_invoker::BaseLMInvoker> invoker, primary;
inline std::shared_ptr<morv_inference::request_processor::LMRequestProcessor> backup;
