#pragma once

#include "platform/google_genai/client.hpp"

extern platform::google_genai::Client client;
inline Json contents;
// What the application does with the answers.
inline void read(const Json&) {}
