/*
 * Supplies a scope typed for the OpenAI client and two empty identifiers.
 */
#pragma once

#include "platform/openai/client.hpp"
#include "platform/openai/files.hpp"

inline ClientScope<platform::openai::AsyncOpenAI> scope_;
inline std::string file_id, id;
