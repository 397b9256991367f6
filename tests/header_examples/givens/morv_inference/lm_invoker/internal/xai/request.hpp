/*
 * Adds a model name, optional schema, messages and logger for building an xAI request.
 */
#pragma once

#include "tests/header_examples/lm_translator.hpp"

inline std::string model_name;
inline std::optional<morv_inference::schema::ResponseSchema> schema;
extern const morv_core::Logger& logger;
inline Json all_messages;
