/*
 * Supplies a JSON part and JSON usage as independent values.
 */
#pragma once

inline Json part, usage;
