/*
 * Declares an Anthropic client beside strings for skill archives, versions and identifiers.
 */
#pragma once

#include "platform/anthropic/client.hpp"

extern platform::anthropic::AsyncAnthropic client;
inline std::string archive_bytes, token, version, skill_id;
inline const Json none;
