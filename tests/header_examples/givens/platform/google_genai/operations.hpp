/*
 * Declares a Google GenAI client and supplies JSON for an operation.
 */
#pragma once

#include "platform/google_genai/client.hpp"

extern platform::google_genai::Client client;
inline Json op;
