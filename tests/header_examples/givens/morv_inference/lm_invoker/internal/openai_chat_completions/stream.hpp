/*
 * Pairs one streamed choice with an output that can gather its pieces.
 */
#pragma once

#include "platform/openai/chat_completion_chunk.hpp"

inline platform::openai::ChunkChoice choice;
inline LMOutput output;
