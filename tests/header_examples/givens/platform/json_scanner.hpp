/*
 * Supplies a default-constructed server-sent event for the scanner examples.
 */
#pragma once

#include "platform/http/sse.hpp"

inline platform::http::SseEvent event;
