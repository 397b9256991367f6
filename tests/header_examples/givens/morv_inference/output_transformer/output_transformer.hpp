/*
 * Pairs an output with an event whose unqualified type must already be visible.
 */
#pragma once

inline LMOutput output;
inline EventPtr event;
