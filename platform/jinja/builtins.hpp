// The engine's own filters, tests and global functions.
//
// A new environment gets its own copies of `builtin_filters()` and
// `builtin_globals()` (range, dict, namespace, ... ). The functions of
// Python's builtins that templates may be given as globals are available one
// by one:
//
//   auto safe = std::make_shared<GlobalTable>();
//   safe->set("len", python_builtin("len"));
//   env->set_globals(safe);
//
// `range` refuses more than `Limits::max_range` items (SecurityError).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/jinja/value.hpp"

namespace platform::jinja {

FilterTable builtin_filters();
GlobalTable builtin_globals();

// One of range, len, enumerate, zip, max, min, sum, abs, round, dict,
// namespace, list, str, int, float, bool; std::out_of_range otherwise.
Value python_builtin(std::string_view name);

// The tests of `x is name`; false when the test is unknown (`has_test`).
bool has_test(std::string_view name);
bool run_test(std::string_view name, const Value& value, const Arguments& args, CallContext& ctx);

}  // namespace platform::jinja
