// The skill namespaces: `SkillOperations` and its Anthropic form, with the
// version namespaces below them.
#pragma once

#include "morv_inference/lm_invoker/operations/skill_operations/anthropic_skill_operations.hpp"
#include "morv_inference/lm_invoker/operations/skill_operations/skill_operations.hpp"
#include "morv_inference/lm_invoker/operations/skill_operations/version_operations/anthropic_version_operations.hpp"
#include "morv_inference/lm_invoker/operations/skill_operations/version_operations/version_operations.hpp"
