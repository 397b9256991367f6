#pragma once

#include <simdjson.h>

#include <string_view>

inline simdjson::ondemand::parser parser;
// An event followed by the parser's padding.
inline std::string_view text;
// A member as an object's iteration hands it out.
inline simdjson::simdjson_result<simdjson::ondemand::field> field;
