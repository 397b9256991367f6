// The catalog package: `LMInvokerCatalog`, `LMRequestProcessorCatalog` and
// `PromptBuilderCatalog`. `BaseCatalog` lives in catalog/catalog.hpp.
#pragma once

#include "morv_inference/catalog/lm_invoker_catalog.hpp"
#include "morv_inference/catalog/lm_request_processor_catalog.hpp"
#include "morv_inference/catalog/prompt_builder_catalog.hpp"
