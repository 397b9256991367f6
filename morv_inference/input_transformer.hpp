// Input transformers: the base, the chain, configs and builders, filter-empty and identity.
#pragma once

#include "morv_inference/input_transformer/build_input_transformer.hpp"
#include "morv_inference/input_transformer/filter_empty_input_transformer.hpp"
#include "morv_inference/input_transformer/identity_input_transformer.hpp"
#include "morv_inference/input_transformer/input_transformer.hpp"
#include "morv_inference/input_transformer/input_transformer_chain.hpp"
#include "morv_inference/input_transformer/input_transformer_config.hpp"
