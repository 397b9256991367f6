#pragma once

#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/operations/base_operations.hpp"

namespace exceptions = morv_inference::exceptions;
using morv_inference::schema::attachment::Attachment;
