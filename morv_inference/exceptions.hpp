// Provides custom exception classes, error handling and parsing utilities:
// the error family, the translator that invokers hand to their retry policy,
// and the per-provider extractor lookups.
#pragma once

#include "morv_inference/exceptions/error_extractor/error_extractor_registry.hpp"
#include "morv_inference/exceptions/error_translator.hpp"
#include "morv_inference/exceptions/exceptions.hpp"

namespace morv_inference::exceptions {

using error_extractor::get_all_provider_extractors;
using error_extractor::get_error_extractor;

}  // namespace morv_inference::exceptions
