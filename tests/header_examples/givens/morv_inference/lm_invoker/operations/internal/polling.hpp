/*
 * Starts the status check interval at 10.0, which examples can change.
 */
#pragma once

inline double status_check_interval = 10.0;
