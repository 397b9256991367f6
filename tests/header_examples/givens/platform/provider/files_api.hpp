/*
 * Supplies one upload and declares a page fetch whose cursor may be absent.
 */
#pragma once

#include "tests/header_examples/provider_layer.hpp"

inline provider::FileUpload upload;
awaitable<Json> list_page(std::optional<std::string> after);
