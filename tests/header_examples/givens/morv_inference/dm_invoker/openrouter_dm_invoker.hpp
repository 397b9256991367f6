/*
 * Opens the schema names and declares default `state` and `questions` for the examples.
 */
#pragma once

#include "morv_inference/schema/dm_input.hpp"

using namespace morv_inference::schema;
inline morv_inference::schema::DMContent state;
inline morv_inference::schema::DMQuestions questions;
