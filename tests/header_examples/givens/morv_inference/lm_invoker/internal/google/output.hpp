/*
 * Declares `response` as a default `Json` and includes the shared translator header.
 */
#pragma once

#include "tests/header_examples/lm_translator.hpp"

inline Json response;
