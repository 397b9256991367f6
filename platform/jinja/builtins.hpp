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

#include "morv_core/python_repr.hpp"
#include "platform/jinja/value.hpp"

namespace platform::jinja {

FilterTable builtin_filters();
GlobalTable builtin_globals();

// One of range, len, enumerate, zip, max, min, sum, abs, round, dict,
// namespace, list, str, int, float, bool; std::out_of_range otherwise.
Value python_builtin(std::string_view name);

// `json.dumps` of a template value for a filter, with the `indent` and
// `separators` the template passed (either may be null). Bad arguments are
// TemplatePythonError "TypeError"; a text past the size limit is refused
// (SecurityError) before it is built.
std::string dump_json(const Value& value, morv_core::JsonDumpsOptions options, const Value* indent,
                      const Value* separators, CallContext& ctx);

// The tests of `x is name`; false when the test is unknown (`has_test`).
bool has_test(std::string_view name);
bool run_test(std::string_view name, const Value& value, const Arguments& args, CallContext& ctx);

}  // namespace platform::jinja
