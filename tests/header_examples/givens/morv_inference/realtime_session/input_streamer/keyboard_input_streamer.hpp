/*
 * Initialises the read end to 0, the POSIX number of standard input.
 */
#pragma once

inline int pipe_read_end = 0;
