/*
 * Supplies configuration and tool JSON as independent values for wire-format examples.
 */
#pragma once

inline Json config, tool;
