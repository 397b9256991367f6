/*
 * Shortens the internal namespace to `internal` and declares default `kwargs` to read from.
 */
#pragma once

namespace internal = morv_inference::internal;
inline morv_core::Kwargs kwargs;
