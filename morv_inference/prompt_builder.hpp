// The prompt-builder package: `PromptBuilder`.
#pragma once

#include "morv_inference/prompt_builder/prompt_builder.hpp"
