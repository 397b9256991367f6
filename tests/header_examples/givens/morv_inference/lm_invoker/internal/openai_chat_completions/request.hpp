/*
 * Adds a default-constructed content parser to the shared translator names.
 */
#pragma once

#include "tests/header_examples/lm_translator.hpp"

using platform::openai::ChatArguments;
inline ContentParser parse_content;
