/*
 * Keeps one parser alongside the chunk, so successive chunks can feed the same parser.
 */
#pragma once

inline JsonLinesParser parser;
inline std::string chunk;
