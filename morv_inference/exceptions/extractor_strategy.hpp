// The provider extraction strategies. The base class, the Jina and the
// OpenRouter strategies are reached through their own headers.
#pragma once

#include "morv_inference/exceptions/extractor_strategy/anthropic_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/bedrock_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/cohere_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/common_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/google_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/langchain_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/litellm_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/openai_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/twelvelabs_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/voyage_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/xai_strategy.hpp"
#include "morv_inference/exceptions/extractor_strategy/zududore_strategy.hpp"
