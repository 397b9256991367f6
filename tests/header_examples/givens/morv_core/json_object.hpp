/*
 * Gives the examples a default-constructed string and `Json` to name.
 */
#pragma once

inline std::string text;
inline Json params;
