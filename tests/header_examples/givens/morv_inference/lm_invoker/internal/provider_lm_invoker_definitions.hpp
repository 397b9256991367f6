#pragma once

#include "morv_inference/lm_invoker/anthropic_lm_invoker.hpp"
#include "morv_inference/lm_invoker/internal/anthropic/translator.hpp"
#include "platform/anthropic/client.hpp"
