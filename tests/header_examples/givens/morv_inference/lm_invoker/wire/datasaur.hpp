/*
 * Supplies one default-constructed JSON part for a wire-format example.
 */
#pragma once

inline Json part;
