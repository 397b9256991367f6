#pragma once

#include <simdjson.h>

#include <string_view>

inline simdjson::ondemand::parser parser;
// An event followed by the parser's padding.
inline std::string_view text;
