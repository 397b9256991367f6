/*
 * Builds a read-only string from the library's default OpenAI URL, under the same name.
 */
#pragma once

#include "morv_inference/constants.hpp"

inline const std::string OPENAI_DEFAULT_URL(morv_inference::OPENAI_DEFAULT_URL);
