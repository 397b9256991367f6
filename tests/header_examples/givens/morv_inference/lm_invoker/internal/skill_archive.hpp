/*
 * Supplies a string for skill text, empty until an example fills it.
 */
#pragma once

inline std::string skill_md;
