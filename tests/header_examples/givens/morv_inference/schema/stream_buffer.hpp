/*
 * Supplies one piece of streamed text, empty until an example sets it.
 */
#pragma once

inline std::string delta;
