// Output transformers: the base, the chain, configs and builders, and the identity, think-tag,
// JSON, validation and event-filter transformers.
#pragma once

#include "morv_inference/output_transformer/build_output_transformer.hpp"
#include "morv_inference/output_transformer/event_filter_output_transformer.hpp"
#include "morv_inference/output_transformer/identity_output_transformer.hpp"
#include "morv_inference/output_transformer/json_output_transformer.hpp"
#include "morv_inference/output_transformer/output_transformer.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/output_transformer/output_transformer_config.hpp"
#include "morv_inference/output_transformer/think_tag_output_transformer.hpp"
#include "morv_inference/output_transformer/validation_output_transformer.hpp"
