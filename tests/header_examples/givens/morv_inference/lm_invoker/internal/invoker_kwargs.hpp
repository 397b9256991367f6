/*
 * Supplies default-constructed arguments and a flag that starts out false.
 */
#pragma once

inline morv_core::Kwargs kwargs;
inline bool key_given = false;
