/*
 * Supplies a URL and PCM bytes as strings, both initially empty.
 */
#pragma once

inline std::string url, pcm16;
