/*
 * Supplies PCM bytes in a string, which can hold zero bytes too.
 */
#pragma once

inline std::string pcm;
