/*
 * Provides a default-constructed LangChain runnable output for an example to read.
 */
#pragma once

#include "tests/header_examples/lm_translator.hpp"

inline platform::langchain::RunnableOutput answer;
