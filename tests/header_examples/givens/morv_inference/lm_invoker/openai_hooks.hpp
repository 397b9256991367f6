#pragma once

#include "platform/openai/events.hpp"

using morv_inference::output_transformer::OutputTransformerChain;
using platform::openai::ServerEvent;
