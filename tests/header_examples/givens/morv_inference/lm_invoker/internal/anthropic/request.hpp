/*
 * `schema` starts without a value and `adaptive` starts false; examples may assign either.
 */
#pragma once

#include "tests/header_examples/lm_translator.hpp"

inline Json parts;
inline std::optional<morv_inference::schema::ResponseSchema> schema;
inline bool adaptive = false;
