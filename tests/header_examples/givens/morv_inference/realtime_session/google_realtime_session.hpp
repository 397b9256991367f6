/*
 * Adds a plain-string key and an empty tool list to the shared streamers.
 */
#pragma once

#include "tests/header_examples/realtime_streamers.hpp"

inline std::string key;
inline std::vector<morv_core::Tool> tools;
