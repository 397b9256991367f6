/*
 * Pairs a client reference, declared but not defined here, with default JSON `parameters`.
 */
#pragma once

#include "platform/aws/bedrock_runtime.hpp"
#include "tests/header_examples/lm_translator.hpp"

extern platform::aws::BedrockRuntimeClient& client;
inline Json parameters;
