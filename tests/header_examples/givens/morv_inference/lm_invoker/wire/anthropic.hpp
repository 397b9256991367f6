/*
 * Supplies three separate JSON values for the Anthropic wire-format examples.
 */
#pragma once

inline Json config, block, usage;
