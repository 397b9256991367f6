/*
 * Adds a JSON response and a set of tool names, which drops duplicates.
 */
#pragma once

#include "tests/header_examples/lm_translator.hpp"

inline std::set<std::string> tool_names;
inline Json response;
