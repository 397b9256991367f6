/*
 * Supplies an event, a spare string and a simdjson parser that all outlive one read.
 */
#pragma once

#include "platform/http/sse.hpp"

inline platform::http::SseEvent event;
inline std::string spare;
inline simdjson::ondemand::parser parser;
