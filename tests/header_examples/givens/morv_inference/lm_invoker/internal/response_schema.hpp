/*
 * Offers an invoker by const reference, so examples can call only its const members.
 */
#pragma once

#include "morv_inference/lm_invoker/lm_invoker.hpp"

using morv_inference::schema::LMOutputData;
extern const morv_inference::lm_invoker::BaseLMInvoker& invoker;
inline Json parsed;
