/*
 * Supplies a chunk of bytes and declares a handler for an event's type and payload.
 */
#pragma once

inline std::string chunk;
void handle(const std::string& event_type, const std::string& payload);
