/*
 * Offers mutable JSON and text beside a read-only server event that is only declared.
 */
#pragma once

#include "platform/openai/events.hpp"

inline Json body, response;
inline std::string text;
extern const platform::openai::ServerEvent event;
