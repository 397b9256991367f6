/*
 * Declares `raw` by an unqualified type, which the header's own namespaces must supply.
 */
#pragma once

inline RawError raw;
