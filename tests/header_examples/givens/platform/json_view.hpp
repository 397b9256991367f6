/*
 * Owns the body text, so views into it are valid only while it is unchanged.
 */
#pragma once

inline std::string body;
