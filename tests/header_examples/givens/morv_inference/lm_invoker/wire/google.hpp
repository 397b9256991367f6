/*
 * Supplies separate JSON values for the configuration, the content and a part.
 */
#pragma once

inline Json config, content, part;
