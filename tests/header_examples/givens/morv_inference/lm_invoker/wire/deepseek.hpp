/*
 * Keeps configuration and usage in separate JSON values, so setting one leaves the other alone.
 */
#pragma once

inline Json config, usage;
