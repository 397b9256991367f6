/*
 * Supplies a string that stays empty until an example gives it long text.
 */
#pragma once

inline std::string long_text;
