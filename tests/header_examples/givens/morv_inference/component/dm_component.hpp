/*
 * Declares the `state` and `questions` that examples can use without building them.
 */
#pragma once

inline morv_inference::schema::DMContent state;
inline morv_inference::schema::DMQuestions questions;
