/*
 * Supplies default-constructed request options for one call.
 */
#pragma once

#include "tests/header_examples/provider_layer.hpp"

inline provider::RequestOptions call_options;
