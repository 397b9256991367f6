/*
 * Sets a response beside the output, usage reader and tool lookup used in translating it.
 */
#pragma once

#include "morv_inference/internal/provider_json.hpp"
#include "tests/header_examples/lm_translator.hpp"

using morv_inference::internal::optional_member;
inline Json response;
inline LMOutput output;
inline UsageReader usage_reader;
// A declaration only, so including this header constructs no logger.
extern const morv_core::Logger& logger;
inline morv_inference::schema::ModelId model_id;
inline std::map<std::string, morv_core::Tool> tool_dict;
