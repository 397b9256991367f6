// Modules concerning the embedding model invokers used in Gen AI applications.
//
//   auto invoker = em_invoker::build_em_invoker("openai/text-embedding-3-small");
//   Vector vector = co_await invoker->invoke_one("hello");
//
// The provider invokers, in the builder table's order, and `build_em_invoker`.
// `BaseEMInvoker` is in em_invoker/em_invoker.hpp; the vector fusers in
// em_invoker/vector_fuser.hpp; the LangChain adapter in em_invoker/langchain.hpp.
#pragma once

#include "morv_inference/em_invoker/azure_openai_em_invoker.hpp"
#include "morv_inference/em_invoker/bedrock_em_invoker.hpp"
#include "morv_inference/em_invoker/build_em_invoker.hpp"
#include "morv_inference/em_invoker/cohere_em_invoker.hpp"
#include "morv_inference/em_invoker/google_em_invoker.hpp"
#include "morv_inference/em_invoker/huggingface_em_invoker.hpp"
#include "morv_inference/em_invoker/jina_em_invoker.hpp"
#include "morv_inference/em_invoker/langchain_em_invoker.hpp"
#include "morv_inference/em_invoker/openai_em_invoker.hpp"
#include "morv_inference/em_invoker/snowflake_em_invoker.hpp"
#include "morv_inference/em_invoker/twelvelabs_em_invoker.hpp"
#include "morv_inference/em_invoker/vllm_em_invoker.hpp"
#include "morv_inference/em_invoker/voyage_em_invoker.hpp"
