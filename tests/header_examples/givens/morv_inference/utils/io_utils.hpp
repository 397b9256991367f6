/*
 * Supplies a mutable string for the text examples to work on.
 */
#pragma once

inline std::string text;
