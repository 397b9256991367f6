#pragma once

#include <simdjson.h>

#include <stdexcept>

// A member as an object's iteration hands it out.
inline simdjson::simdjson_result<simdjson::ondemand::field> field;
// How the reader reports a member it cannot read.
[[noreturn]] inline void fail(const char* what) {
  throw std::runtime_error(what);
}
