/*
 * Makes `RetryConfig` available unqualified and declares `clip`, an attachment pointer.
 */
#pragma once

#include "morv_core/retry.hpp"

using morv_core::RetryConfig;
inline morv_inference::schema::AttachmentPtr clip;
