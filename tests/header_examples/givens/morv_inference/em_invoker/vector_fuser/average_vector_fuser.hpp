/*
 * Declares two default vectors, `a` and `b`, for the examples to work on.
 */
#pragma once

using morv_inference::schema::Vector;
inline Vector a;
inline Vector b;
