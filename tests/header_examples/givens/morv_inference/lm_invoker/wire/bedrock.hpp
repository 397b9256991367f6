/*
 * Puts a JSON block, a text and a Converse stream event at the examples' disposal.
 */
#pragma once

#include "platform/aws/bedrock_runtime.hpp"

inline Json block;
inline std::string text;
inline platform::aws::ConverseStreamEvent event;
