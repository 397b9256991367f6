/*
 * Supplies a default-constructed Converse stream event for reading its delta.
 */
#pragma once

#include "platform/aws/bedrock_runtime.hpp"

inline ConverseStreamEvent event;
