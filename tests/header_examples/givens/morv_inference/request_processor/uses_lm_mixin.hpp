#pragma once

#include "morv_core/component.hpp"

// The parts a component is built from.
extern std::shared_ptr<morv_inference::prompt_builder::PromptBuilder> builder;
extern std::shared_ptr<morv_inference::lm_invoker::BaseLMInvoker> invoker;
inline morv_core::Json schema = {{"type", "object"}};
