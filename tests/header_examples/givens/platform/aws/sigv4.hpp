/*
 * Supplies host, body and time for signing; the time starts at the clock's epoch.
 */
#pragma once

extern const Credentials credentials;
inline std::string host, body;
inline std::chrono::system_clock::time_point now;
