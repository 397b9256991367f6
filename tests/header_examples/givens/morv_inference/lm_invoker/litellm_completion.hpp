/*
 * Supplies a default-constructed completion function under the name the example uses.
 */
#pragma once

inline morv_inference::lm_invoker::LiteLLMCompletionFunction acompletion;
