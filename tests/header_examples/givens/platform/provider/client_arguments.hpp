/*
 * Supplies argument JSON and a default address, and declares a reader that writes into the
 * options.
 */
#pragma once

#include "tests/header_examples/provider_layer.hpp"

inline Json kwargs, value;
inline constexpr const char* kDefault = "https://api.openai.com/v1";
bool read_openai_argument(ClientOptions& options, const std::string& name, const Json& value);
