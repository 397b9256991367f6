/*
 * Supplies one output and one event to pass through a transformer.
 */
#pragma once

inline LMOutput output;
inline morv_inference::output_transformer::EventPtr event;
