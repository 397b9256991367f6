/*
 * Lends a read-only translator context, declared but not built here, beside a JSON input.
 */
#pragma once

#include "morv_inference/lm_invoker/internal/translator_context.hpp"

using morv_inference::schema::LMOutputData;
extern const TranslatorContext context;
inline Json input;
