/*
 * Adds a response schema to the shared translator names; it starts without a value.
 */
#pragma once

#include "tests/header_examples/lm_translator.hpp"

inline std::optional<morv_inference::schema::ResponseSchema> schema;
