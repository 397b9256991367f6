// [BETA] Modules concerning the decision model invokers used in Gen AI
// applications: `OpenAIDMInvoker`, `OpenRouterDMInvoker`, `ZuduDoreDMInvoker`
// and `build_dm_invoker`. The base, `BaseDMInvoker`, lives in
// dm_invoker/dm_invoker.hpp.
#pragma once

#include "morv_inference/dm_invoker/build_dm_invoker.hpp"
#include "morv_inference/dm_invoker/openai_dm_invoker.hpp"
#include "morv_inference/dm_invoker/openrouter_dm_invoker.hpp"
#include "morv_inference/dm_invoker/zududore_dm_invoker.hpp"
