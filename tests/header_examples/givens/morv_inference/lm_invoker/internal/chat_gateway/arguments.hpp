/*
 * Makes `ChatArguments` available unqualified and declares `wire` as a default `Json`.
 */
#pragma once

using platform::openai::ChatArguments;
inline Json wire;
