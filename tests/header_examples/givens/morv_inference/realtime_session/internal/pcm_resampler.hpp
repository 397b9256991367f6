/*
 * Declares a sender taking borrowed PCM bytes, beside storage for owned copies.
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

inline std::vector<std::string> captured;
void send(std::string_view pcm);
