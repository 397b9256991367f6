// Provider-specific error extractor modules: the registry and the extractor
// of providers without rules of their own.
#pragma once

#include "morv_inference/exceptions/error_extractor/common_extractor.hpp"
#include "morv_inference/exceptions/error_extractor/error_extractor_registry.hpp"
