// The LangChain embeddings adapter of the embedding family.
#pragma once

#include "morv_inference/em_invoker/langchain/em_invoker_embeddings.hpp"
