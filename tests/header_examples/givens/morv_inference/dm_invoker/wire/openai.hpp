/*
 * `part` and `answer` are separate default `Json` values that examples may overwrite.
 */
#pragma once

inline Json part, answer;
