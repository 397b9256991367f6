/*
 * Holds trace settings as a list of pairs, which keeps their order and allows repeated names.
 */
#pragma once

inline std::vector<std::pair<std::string, morv_core::CaptureValue>> trace_config;
inline Json validated_attributes;
inline std::string system_text;
