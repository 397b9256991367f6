// The prompt-formatter package: `AgnosticPromptFormatter`,
// `HuggingFacePromptFormatter`, `LlamaPromptFormatter`,
// `MistralPromptFormatter` and `OpenAIPromptFormatter`. The base class has
// its own header, prompt_formatter/prompt_formatter.hpp.
#pragma once

#include "morv_inference/prompt_formatter/agnostic_prompt_formatter.hpp"
#include "morv_inference/prompt_formatter/huggingface_prompt_formatter.hpp"
#include "morv_inference/prompt_formatter/llama_prompt_formatter.hpp"
#include "morv_inference/prompt_formatter/mistral_prompt_formatter.hpp"
#include "morv_inference/prompt_formatter/openai_prompt_formatter.hpp"
