#pragma once

#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"

using morv_inference::lm_invoker::BaseLMInvoker;
using morv_inference::output_transformer::OutputTransformerChain;
using morv_inference::schema::ResponseEvent;
using morv_inference::schema::StreamBuffer;
using morv_inference::schema::StreamBufferType;
