#pragma once

#include "morv_inference/lm_invoker/internal/invoker_peer.hpp"
#include "morv_inference/lm_invoker/internal/response_schema.hpp"

// The provider invoker's own member (ProviderLMInvoker::_translator_context).
TranslatorContext _translator_context();
