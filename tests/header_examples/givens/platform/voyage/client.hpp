/*
 * Supplies a JSON value to hold an input's parts.
 */
#pragma once

inline Json parts;
