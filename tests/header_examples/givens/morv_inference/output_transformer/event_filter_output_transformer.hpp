/*
 * Supplies two default-constructed event pointers, one for thinking and one for a response.
 */
#pragma once

inline morv_inference::output_transformer::EventPtr thinking_start, response;
