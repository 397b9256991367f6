/*
 * Keeps configuration, options and message in three JSON values that examples set separately.
 */
#pragma once

inline Json config, options, message;
