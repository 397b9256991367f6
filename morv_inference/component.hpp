// Invoker-based component templates used across Gen AI applications:
// `DMComponent`, `EMComponent`, `GenericLMComponent`, `LMComponent` and
// `LMComponentSlot`.
#pragma once

#include "morv_inference/component/dm_component.hpp"
#include "morv_inference/component/em_component.hpp"
#include "morv_inference/component/generic_lm_component.hpp"
#include "morv_inference/component/lm_component.hpp"
