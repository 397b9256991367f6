/*
 * Supplies a URL string to pass as a text argument.
 */
#pragma once

inline std::string url;
