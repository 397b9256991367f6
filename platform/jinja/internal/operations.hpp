// Python semantics of the operators, item access and methods that templates
// use. Not part of the engine's interface.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/jinja/value.hpp"

namespace platform::jinja::ops {

// A TypeError of the template, or UndefinedError when `value` is undefined.
[[noreturn]] void fail_with(const Value& value, const std::string& message);
// UndefinedError for an undefined value; nothing otherwise.
void require_defined(const Value& value);

bool is_number(const morv_core::Json& json);
bool is_integer(const morv_core::Json& json);
double as_double(const Value& value);
std::int64_t as_integer(const Value& value);

// The code points of a UTF-8 text, each as its own text.
std::vector<std::string> characters(std::string_view text);
std::size_t length(const Value& value);

bool equals(const Value& left, const Value& right);
// -1, 0 or 1; TemplateRuntimeError for values Python cannot order.
int compare(const Value& left, const Value& right);
bool contains(const Value& container, const Value& item);

// Called in a catch block: rethrows the error being handled as a template
// error. A Python error keeps its kind (TemplatePythonError); a formatting
// result past the limits is the sandbox's refusal (SecurityError).
[[noreturn]] void rethrow_as_template_error();

// `int(number)` of a float: OverflowError for infinities and numbers past
// 64 bits, ValueError for NaN.
Value truncate(double number);
bool is_negative_integer(const Value& value);
// `-value` of a number, exact for integers.
Value negate(const Value& value);
// Arithmetic and `~`; `ctx` bounds the size of what they build.
Value binary(const std::string& op, const Value& left, const Value& right, CallContext& ctx);

// `value[key]`: undefined when absent.
Value get_item(const Value& value, const Value& key);
Value slice(const Value& value, std::optional<std::int64_t> start, std::optional<std::int64_t> stop,
            std::optional<std::int64_t> step, CallContext& ctx);
// The items a `for` loop visits: list items, the characters of a text, the
// keys of a mapping; none for undefined.
std::vector<Value> iterate(const Value& value);
// A bound method of a text, list or mapping, or undefined when it has none.
Value method(const Value& value, const std::string& name);

// Markup escaping of & < > " '.
std::string escape_html(std::string_view text);
// `format % operand` (a list operand is the tuple of arguments, a mapping
// serves `%(name)s`) and `format.format(*args, **kwargs)`, bounded by the
// template's limits. TemplatePythonError for what Python raises.
std::string percent_format(std::string_view format, const Value& operand, CallContext& ctx);
// The same with the tuple and the mapping given apart (`mapping` may be null).
std::string percent_format(std::string_view format, const std::vector<Value>& tuple,
                           const Value* mapping, CallContext& ctx);
std::string str_format(std::string_view format, const Arguments& args, CallContext& ctx);

}  // namespace platform::jinja::ops
