/*
 * Carries out the operators, subscripts, slices, iteration and built-in methods of template
 * values, following Python's rules over JSON data. Values are sorted by kind first, and a mismatch
 * ends in an error with Python's type name and wording, or in UndefinedError when the operand is
 * undefined. Integers are widened to 128 bits, computed there and narrowed again at the end. Text
 * is stored as UTF-8 bytes but indexed, measured and padded in code points. Operations whose
 * result can grow report sizes to the CallContext, and formatting hands values to the shared
 * formatter through an adapter.
 */
#include "platform/jinja/internal/operations.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "morv_core/python_format.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/unicode_case.hpp"
#include "morv_core/utf8.hpp"
#include "platform/jinja/errors.hpp"

namespace platform::jinja::ops {

using morv_core::Json;
// Integer arithmetic runs in 128 bits and lands in int64 or uint64, so no
// result wraps or turns into a float.
using Wide = __int128;

// An undefined value would otherwise be reported as a type mismatch, so require_defined runs first
// and turns that case into UndefinedError. Only a defined value of the wrong type reaches the
// TypeError.
void fail_with(const Value& value, const std::string& message) {
  require_defined(value);
  throw TemplatePythonError("TypeError", message);
}

// Does nothing for a defined value. The value's own hint, such as the one get_item attaches for a
// missing key, becomes the message, and the fixed text stands in when the hint is empty.
void require_defined(const Value& value) {
  if (value.is_undefined()) {
    const std::string& hint = value.undefined_hint();
    throw UndefinedError(hint.empty() ? "value is undefined" : hint);
  }
}

// Booleans count as numbers because Python's bool is an int: true + true gives 2 and true == 1
// holds. is_integer follows the same rule, since binary() asks it only after both operands have
// passed this test.
bool is_number(const Json& json) {
  return json.is_number() || json.is_boolean();
}
bool is_integer(const Json& json) {
  return json.is_number_integer() || json.is_boolean();
}

// An integer beyond 2^53 can lose low digits in a double, so callers that need an exact result
// test is_integer first and go through as_wide instead.
double as_double(const Value& value) {
  const Json& json = value.json();
  if (!value.is_json() || !is_number(json)) {
    fail_with(value, "expected a number, got " + value.type_name());
  }
  return json.is_boolean() ? (json.get<bool>() ? 1.0 : 0.0) : json.get<double>();
}

std::int64_t as_integer(const Value& value) {
  const Json& json = value.json();
  if (!value.is_json() || !is_integer(json)) {
    fail_with(value, "expected an integer, got " + value.type_name());
  }
  // An unsigned value such as 9223372036854775808 would come out negative as int64, and a repeat
  // count or an index would then change its meaning, so it is refused before the conversion.
  if (json.is_number_unsigned() &&
      json.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
    throw TemplatePythonError("OverflowError", "Python int too large to convert to C ssize_t");
  }
  return json.is_boolean() ? (json.get<bool>() ? 1 : 0) : json.get<std::int64_t>();
}

namespace {

// Precondition: the value holds an integer or a boolean. Nothing is checked here, so callers test
// is_integer first. The unsigned case comes before the signed one so that 18446744073709551615
// keeps its value instead of turning into -1.
Wide as_wide(const Value& value) {
  const Json& json = value.json();
  if (json.is_boolean()) {
    return json.get<bool>() ? 1 : 0;
  }
  if (json.is_number_unsigned()) {
    return static_cast<Wide>(json.get<std::uint64_t>());
  }
  return static_cast<Wide>(json.get<std::int64_t>());
}

// The signed form is preferred; the unsigned one is used only from 2^63 to 2^64 - 1. So
// 9223372036854775807 + 1 becomes the unsigned 9223372036854775808, while a number below INT64_MIN
// or above UINT64_MAX is refused.
Value integer_value(Wide number) {
  if (number >= INT64_MIN && number <= INT64_MAX) {
    return Value(Json(static_cast<std::int64_t>(number)));
  }
  if (number > 0 && number <= static_cast<Wide>(UINT64_MAX)) {
    return Value(Json(static_cast<std::uint64_t>(number)));
  }
  throw SecurityError("the integer result does not fit in 64 bits");
}

}  // namespace

// Must be called from inside a catch handler: the bare throw picks up the exception in flight, and
// with none active it would end the program through std::terminate. Handlers are tried from top to
// bottom, so template errors pass unchanged and size errors become SecurityError before the
// general handler sees them. It leaves only by exception, which formatted() relies on.
void rethrow_as_template_error() {
  try {
    throw;
  } catch (const TemplateError&) {
    throw;
  } catch (const morv_core::FormatSizeError& error) {
    throw SecurityError(error.what());
  } catch (const std::exception& error) {
    // Python's errors (RecursionError of a too deep value included) keep
    // their kind; anything else (bad_alloc ...) passes as it is.
    const auto* kind = dynamic_cast<const morv_core::PyException*>(&error);
    if (kind == nullptr) {
      throw;
    }
    throw TemplatePythonError(kind->type_name(), error.what());
  }
}

// Cuts toward zero, so 2.9 gives 2 and -2.9 gives -2. NaN and infinity are rejected first because
// they have no integer value and casting them to an integer is undefined in C++.
Value truncate(double number) {
  if (std::isnan(number)) {
    throw TemplatePythonError("ValueError", "cannot convert float NaN to integer");
  }
  if (std::isinf(number)) {
    throw TemplatePythonError("OverflowError", "cannot convert float infinity to integer");
  }
  double whole = std::trunc(number);
  // The upper bound is strict because INT64_MAX has no exact double; the nearest one is 2^63,
  // which the signed cast cannot hold. That value falls to the unsigned case below, whose bound at
  // 2^64 is strict for the same reason.
  if (whole >= -9223372036854775808.0 && whole < 9223372036854775808.0) {
    return Value(Json(static_cast<std::int64_t>(whole)));
  }
  if (whole >= 0 && whole < 18446744073709551616.0) {
    return Value(Json(static_cast<std::uint64_t>(whole)));
  }
  throw SecurityError("the integer result does not fit in 64 bits");
}

bool is_negative_integer(const Value& value) {
  return value.is_json() && is_integer(value.json()) && as_wide(value) < 0;
}

// Widening before the sign change matters at the edges: the negation of -9223372036854775808 does
// not fit int64 but fits the unsigned form, and that of 18446744073709551615 is refused by
// integer_value. A boolean turns into an integer, so -true is -1. Values that are not numbers get
// their error from as_double.
Value negate(const Value& value) {
  if (is_integer(value.json())) {
    return integer_value(-as_wide(value));
  }
  return Value(-as_double(value));
}

// An element holds the full UTF-8 bytes of one code point, so "é" is a single element of two
// bytes. The whole text is decoded because the byte offset of the n-th code point is not known
// beforehand; one index therefore costs time in proportion to the text.
std::vector<std::string> characters(std::string_view text) {
  std::vector<std::string> result;
  for (std::size_t pos = 0; pos < text.size();) {
    auto decoded = morv_core::decode_utf8(text, pos);
    result.emplace_back(text.substr(pos, decoded.length));
    pos += decoded.length;
  }
  return result;
}

// Text is counted in code points, so "né" has length 2 although it takes 3 bytes. An object counts
// its attributes and a mapping its entries, while numbers, booleans, null and callables end in a
// TypeError.
std::size_t length(const Value& value) {
  if (value.is_undefined()) {
    return 0;  // an undefined value is an empty sequence to len()
  }
  if (value.kind() == Value::Kind::kObject) {
    return value.object()->attributes().size();
  }
  const Json& json = value.json();
  if (!value.is_json() || !(json.is_string() || json.is_array() || json.is_object())) {
    fail_with(value, "object of type '" + value.type_name() + "' has no len()");
  }
  if (json.is_string()) {
    return morv_core::utf8_length(json.get_ref<const std::string&>());
  }
  return json.size();
}

// Undefined equals only undefined, and values of different kinds are unequal without raising an
// error. Two objects are equal when they are the same object, not when their attributes match.
bool equals(const Value& left, const Value& right) {
  if (left.is_undefined() || right.is_undefined()) {
    return left.is_undefined() && right.is_undefined();
  }
  if (left.kind() != right.kind()) {
    return false;
  }
  if (left.kind() == Value::Kind::kObject) {
    return left.object() == right.object();
  }
  if (left.kind() == Value::Kind::kCallable) {
    return left.callable() == right.callable();
  }
  const Json& a = left.json();
  const Json& b = right.json();
  // Integers are compared before the float case because 9007199254740993 and 9007199254740992
  // become the same double. An integer against a float falls to the next test, so 1 == 1.0 holds.
  if (is_integer(a) && is_integer(b)) {
    return as_wide(left) == as_wide(right);
  }
  if (is_number(a) && is_number(b)) {
    return as_double(left) == as_double(right);
  }
  return a == b;
}

// Returns -1, 0 or 1. The caller's operator is not known here, so the error names '<' in each
// case. Being equal is not enough to be ordered: two nulls satisfy equals() but still raise a
// TypeError.
int compare(const Value& left, const Value& right) {
  const Json& a = left.json();
  const Json& b = right.json();
  if (left.is_json() && right.is_json()) {
    if (is_number(a) && is_number(b)) {
      if (is_integer(a) && is_integer(b)) {
        Wide x = as_wide(left);
        Wide y = as_wide(right);
        return x < y ? -1 : (x > y ? 1 : 0);
      }
      double x = as_double(left);
      double y = as_double(right);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.is_string() && b.is_string()) {
      // Byte order of UTF-8 text is also code point order, so no decoding is needed. The result is
      // reduced to -1, 0 or 1 because std::string::compare promises only a sign.
      int order = a.get_ref<const std::string&>().compare(b.get_ref<const std::string&>());
      return order < 0 ? -1 : (order > 0 ? 1 : 0);
    }
    if (a.is_array() && b.is_array()) {
      // The first unequal pair decides: [1, 2, 9] against [1, 3] compares 2 with 3 and gives -1.
      // Without a difference in the common part the shorter list is smaller, so [1] comes before
      // [1, 0]. A pair that has no order raises an error only when it is that first difference.
      for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (!equals(Value(a[i]), Value(b[i]))) {
          return compare(Value(a[i]), Value(b[i]));
        }
      }
      return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    }
  }
  require_defined(left);
  require_defined(right);
  throw TemplatePythonError("TypeError", "'<' not supported between instances of '" +
                                             left.type_name() + "' and '" + right.type_name() +
                                             "'");
}

// Membership depends on the container: an attribute name for an object, a substring for text, an
// equal element for a list, a key for a mapping.
bool contains(const Value& container, const Value& item) {
  if (container.is_undefined()) {
    return false;  // iterating an undefined value yields nothing
  }
  if (container.kind() == Value::Kind::kObject) {
    return item.is_text() && container.object()->find(item.json().get<std::string>()) != nullptr;
  }
  const Json& json = container.json();
  if (container.is_json() && json.is_string()) {
    if (!item.is_text()) {
      require_defined(item);
      throw TemplatePythonError(
          "TypeError", "'in <string>' requires string as left operand, not " + item.type_name());
    }
    return json.get_ref<const std::string&>().find(item.json().get_ref<const std::string&>()) !=
           std::string::npos;
  }
  if (container.is_json() && json.is_array()) {
    for (const Json& element : json) {
      if (equals(Value(element), item)) {
        return true;
      }
    }
    return false;
  }
  // A recorded key list keeps the keys' own types, so an integer key matches through equals():
  // both 1 and 1.0 are found in {1: "a"}. This must come before the plain object case, which
  // accepts only text keys.
  if (const std::vector<Json>* keys = container.dict_keys()) {
    return std::any_of(keys->begin(), keys->end(),
                       [&](const Json& key) { return equals(Value(key), item); });
  }
  if (container.is_json() && json.is_object()) {
    return item.is_text() && json.contains(item.json().get<std::string>());
  }
  throw TemplatePythonError("TypeError",
                            "argument of type '" + container.type_name() + "' is not iterable");
}

namespace {

// Operands are checked for undefined from left to right before the message is built, so `missing +
// 1` reports the missing value and not a type mismatch.
[[noreturn]] void unsupported(const std::string& op, const Value& left, const Value& right) {
  require_defined(left);
  require_defined(right);
  throw TemplatePythonError("TypeError", "unsupported operand type(s) for " + op + ": '" +
                                             left.type_name() + "' and '" + right.type_name() +
                                             "'");
}

// An op other than "+" or "-" multiplies, so callers pass just these two and "*". The overflow
// check matters for products: 18446744073709551615 squared is close to 2^128, above the signed
// 128-bit maximum of 2^127 - 1, and would be lost before integer_value could judge it.
Value exact(Wide x, Wide y, const std::string& op) {
  Wide result = 0;
  bool overflow = op == "+"   ? __builtin_add_overflow(x, y, &result)
                  : op == "-" ? __builtin_sub_overflow(x, y, &result)
                              : __builtin_mul_overflow(x, y, &result);
  if (overflow) {
    throw SecurityError("the integer result does not fit in 64 bits");
  }
  return integer_value(result);
}

// Integer powers by squaring; past 64 bits is the sandbox's refusal, so
// `10 ** (10 ** 10)` stops at once instead of computing or reading `inf`.
Value integer_power(Wide base, Wide exponent) {
  // Requires an exponent of at least 0; with 0 the loop is skipped and the result is 1, for 0 ** 0
  // too. Trace of 3 ** 5, with exponent bits 101: result becomes 3, base goes to 9 and then 81,
  // and the last bit gives 3 * 81 = 243.
  Wide result = 1;
  while (exponent > 0) {
    if (exponent & 1) {
      if (__builtin_mul_overflow(result, base, &result) || result > static_cast<Wide>(UINT64_MAX) ||
          result < INT64_MIN) {
        throw SecurityError("the integer result does not fit in 64 bits");
      }
    }
    exponent >>= 1;
    // The base is squared only while exponent bits remain. Otherwise (2 ** 40) ** 1 would be
    // refused for a square of 2^80 that the result does not use.
    if (exponent > 0) {
      if (__builtin_mul_overflow(base, base, &base) || base > static_cast<Wide>(UINT64_MAX)) {
        // Squares only grow; a base of 0 or ±1 never gets here.
        throw SecurityError("the integer result does not fit in 64 bits");
      }
    }
  }
  return integer_value(result);
}

// `times` must not be negative, since the cast would make it huge; repeat() raises it to 0 first.
// On overflow the largest size stands in, so a limit check sees a very large number and not a
// small wrapped one.
std::size_t saturating_product(std::size_t a, std::int64_t times) {
  std::size_t result = 0;
  if (__builtin_mul_overflow(a, static_cast<std::size_t>(times), &result)) {
    return std::numeric_limits<std::size_t>::max();
  }
  return result;
}

Value repeat(const Value& sequence, std::int64_t times, CallContext& ctx) {
  // A negative count acts as zero, as in Python: "ab" * -3 is "".
  times = std::max<std::int64_t>(times, 0);
  const Json& json = sequence.json();
  // An empty sequence has a total size of 0 and would give the size checks nothing to object to,
  // yet the loops below would still run `times` rounds. Returning here keeps "" *
  // 9000000000000000000 instant.
  if (json.empty() || (json.is_string() && json.get_ref<const std::string&>().empty())) {
    return sequence;
  }
  if (json.is_string()) {
    const std::string& text = json.get_ref<const std::string&>();
    ctx.check_size(saturating_product(text.size(), times));
    std::string result;
    for (std::int64_t i = 0; i < times; ++i) {
      result += text;
    }
    return Value(std::move(result));
  }
  // Item count and estimated bytes are both checked before anything is copied. The estimate takes
  // sizeof(Json) for an item that is not text and so leaves out nested contents, which is why the
  // finished list goes to check_built as well.
  ctx.check_items(saturating_product(json.size(), times));
  // The items are copied, not shared: a list of long texts costs their bytes.
  std::size_t bytes = 0;
  for (const Json& item : json) {
    bytes += item.is_string() ? item.get_ref<const std::string&>().size() : sizeof(Json);
  }
  ctx.check_size(saturating_product(bytes, times));
  Json result = Json::array();
  for (std::int64_t i = 0; i < times; ++i) {
    for (const Json& item : json) {
      result.push_back(item);
    }
  }
  ctx.check_built(result);
  return Value(std::move(result));
}

// fmod gives the result the sign of the dividend, Python gives it the sign of the divisor. For
// -7.5 % 2 fmod yields -1.5, the signs differ, and adding 2 gives 0.5. A zero remainder is left
// alone because adding b would return b itself. binary() has already refused a zero divisor.
double python_mod(double a, double b) {
  double result = std::fmod(a, b);
  if (result != 0 && ((result < 0) != (b < 0))) {
    result += b;
  }
  return result;
}

}  // namespace

// Works from the most exact case outward: integers, then floats, then text and lists, and what is
// left over is an unsupported pair. `~` comes before the type tests because it joins the str()
// forms of both operands, whatever their kinds.
Value binary(const std::string& op, const Value& left, const Value& right, CallContext& ctx) {
  if (op == "~") {
    std::string text = left.str() + right.str();
    ctx.check_size(text.size());
    return Value(std::move(text));
  }
  const Json& a = left.json();
  const Json& b = right.json();
  bool both_json = left.is_json() && right.is_json();
  // The flags build on one another: integers implies numbers, and numbers implies both_json. A
  // case guarded by one of them can therefore call as_wide or as_double without testing the kinds
  // again.
  bool numbers = both_json && is_number(a) && is_number(b);
  bool integers = numbers && is_integer(a) && is_integer(b);
  if (op == "+") {
    if (integers) {
      return exact(as_wide(left), as_wide(right), op);
    }
    if (numbers) {
      return Value(as_double(left) + as_double(right));
    }
    if (both_json && a.is_string() && b.is_string()) {
      // The byte sizes are added up before joining, so a text past the limit is refused before it
      // is allocated. Lists below are treated alike, with their item count checked first.
      ctx.check_size(a.get_ref<const std::string&>().size() +
                     b.get_ref<const std::string&>().size());
      return Value(a.get<std::string>() + b.get<std::string>());
    }
    if (both_json && a.is_array() && b.is_array()) {
      ctx.check_items(a.size() + b.size());
      Json result = a;
      for (const Json& item : b) {
        result.push_back(item);
      }
      ctx.check_built(result);
      return Value(std::move(result));
    }
    unsupported(op, left, right);
  }
  if (op == "-") {
    if (integers) {
      return exact(as_wide(left), as_wide(right), op);
    }
    if (numbers) {
      return Value(as_double(left) - as_double(right));
    }
    unsupported(op, left, right);
  }
  if (op == "*") {
    if (integers) {
      return exact(as_wide(left), as_wide(right), op);
    }
    if (numbers) {
      return Value(as_double(left) * as_double(right));
    }
    // The sequence may stand on either side, so "ab" * 3 and 3 * "ab" give the same text. The
    // count goes through as_integer, so one above INT64_MAX raises OverflowError instead of a size
    // refusal.
    if (both_json && (a.is_string() || a.is_array()) && is_integer(b)) {
      return repeat(left, as_integer(right), ctx);
    }
    if (both_json && (b.is_string() || b.is_array()) && is_integer(a)) {
      return repeat(right, as_integer(left), ctx);
    }
    unsupported(op, left, right);
  }
  if (op == "/" || op == "//" || op == "%") {
    // Text on the left makes % a formatting operator whatever stands on the right, so this must
    // come before the numeric test, which would reject it.
    if (op == "%" && both_json && a.is_string()) {
      return Value(percent_format(a.get_ref<const std::string&>(), right, ctx));
    }
    if (!numbers) {
      unsupported(op, left, right);
    }
    // One test serves both number types, since an integer converts to 0.0 only when it is 0, and
    // false counts as zero too. It must come before the integer division below, where a zero
    // divisor is undefined in C++.
    if (as_double(right) == 0.0) {
      std::string message = !integers    ? (op == "%" ? "float modulo" : "float division by zero")
                            : op == "/"  ? "division by zero"
                            : op == "//" ? "integer division or modulo by zero"
                                         : "integer modulo by zero";
      throw TemplatePythonError("ZeroDivisionError", message);
    }
    if (op == "/") {
      return Value(as_double(left) / as_double(right));
    }
    if (integers) {
      Wide x = as_wide(left);
      Wide y = as_wide(right);
      // C++ division cuts toward zero while Python's rounds down. For -7 and 2 this gives quotient
      // -3 and remainder -1; the signs of remainder and divisor differ, so they become -4 and 1,
      // and quotient * y + remainder is still x. In 128 bits even INT64_MIN // -1 has room.
      Wide quotient = x / y;
      Wide remainder = x % y;
      if (remainder != 0 && ((remainder < 0) != (y < 0))) {
        --quotient;
        remainder += y;
      }
      return integer_value(op == "//" ? quotient : remainder);
    }
    double x = as_double(left);
    double y = as_double(right);
    return Value(op == "//" ? std::floor(x / y) : python_mod(x, y));
  }
  if (op == "**") {
    if (!numbers) {
      unsupported(op, left, right);
    }
    // A negative exponent leaves the integer path because its result is a fraction: 2 ** -1 is
    // 0.5.
    if (integers && as_wide(right) >= 0) {
      return integer_power(as_wide(left), as_wide(right));
    }
    double base = as_double(left);
    double exponent = as_double(right);
    if (base == 0.0 && exponent < 0) {
      throw TemplatePythonError("ZeroDivisionError", "0.0 cannot be raised to a negative power");
    }
    double result = std::pow(base, exponent);
    // Infinity from finite operands means the result outgrew a double, as in 10.0 ** 400, and is
    // an error. When an operand is infinite already, infinity is a proper result and passes.
    if (std::isinf(result) && std::isfinite(base) && std::isfinite(exponent)) {
      throw TemplatePythonError("OverflowError", "(34, 'Numerical result out of range')");
    }
    return Value(result);
  }
  throw TemplateRuntimeError("unknown operator " + op);
}

namespace {

// With size 3, index -1 becomes 2, while -4 becomes -1 and yields nothing, as does 3. The shift is
// applied once and does not wrap around further. An empty result lets get_item answer with an
// undefined value instead of an exception.
std::optional<std::size_t> normalize_index(std::int64_t index, std::size_t size) {
  if (index < 0) {
    index += static_cast<std::int64_t>(size);
  }
  if (index < 0 || index >= static_cast<std::int64_t>(size)) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(index);
}

}  // namespace

// A missing key, index or attribute gives an undefined value, not an exception. Its hint says what
// was looked for and surfaces later, when require_defined meets the value. Subscripting a value
// that is itself undefined does throw here.
Value get_item(const Value& value, const Value& key) {
  if (value.kind() == Value::Kind::kObject) {
    if (key.is_text()) {
      if (const Value* found = value.object()->find(key.json().get<std::string>())) {
        return *found;
      }
    }
    return Value::undefined(value.type_name() + " has no attribute " + key.repr());
  }
  require_defined(value);
  const Json& json = value.json();
  const Json& k = key.json();
  // The key list runs parallel to items(), so `i` must advance once per entry, on a mismatch too;
  // otherwise a key would be paired with another entry's value. The search is linear because keys
  // are compared with equals() and not looked up as text.
  if (const std::vector<Json>* keys = value.dict_keys()) {
    std::size_t i = 0;
    for (const auto& item : json.items()) {
      if (equals(Value((*keys)[i++]), key)) {
        return Value(item.value());
      }
    }
    return Value::undefined("'dict object' has no attribute " + key.repr());
  }
  if (json.is_object() && key.is_text()) {
    auto found = json.find(k.get<std::string>());
    if (found != json.end()) {
      return Value(*found);
    }
    return Value::undefined("'dict object' has no attribute " + key.repr());
  }
  if ((json.is_array() || json.is_string()) && key.is_json() && is_integer(k)) {
    if (json.is_array()) {
      auto index = normalize_index(as_integer(key), json.size());
      // JSON has arrays but no tuples, so the flag on the outer value decides whether an inner
      // array comes back as a tuple. A plain Value built from it would be a list.
      if (index && value.holds_tuples() && json[*index].is_array()) {
        return value.tuple_item(json[*index]);
      }
      if (index) {
        return Value(json[*index]);
      }
      return Value::undefined("list object has no element " + key.repr());
    }
    auto chars = characters(json.get_ref<const std::string&>());
    auto index = normalize_index(as_integer(key), chars.size());
    if (index) {
      return Value(chars[*index]);
    }
    return Value::undefined("str object has no element " + key.repr());
  }
  return Value::undefined("'" + value.type_name() + " object' has no attribute " + key.repr());
}

// Bounds outside the sequence are pulled in and raise no error, so "abc"[1:100] is "bc". Text is
// split into code points first, so a slice does not cut through a character.
Value slice(const Value& value, std::optional<std::int64_t> start, std::optional<std::int64_t> stop,
            std::optional<std::int64_t> step, CallContext& ctx) {
  require_defined(value);
  const Json& json = value.json();
  if (!value.is_json() || !(json.is_array() || json.is_string())) {
    fail_with(value, "'" + value.type_name() + "' object is not subscriptable");
  }
  std::vector<std::string> chars;
  if (json.is_string()) {
    chars = characters(json.get_ref<const std::string&>());
  }
  auto size = static_cast<std::int64_t>(json.is_string() ? chars.size() : json.size());
  std::int64_t s = step.value_or(1);
  if (s == 0) {
    throw TemplatePythonError("ValueError", "slice step cannot be zero");
  }
  // With a positive step bounds lie in 0..size, with a negative one in -1..size - 1, where -1
  // means just before the first element. For size 5 a start of -3 becomes 2, and [::-1] runs from
  // 4 down to 0. The fallback is returned without the shift: the default stop of -1 would
  // otherwise become 4 and leave the slice empty.
  auto clamp = [&](std::optional<std::int64_t> index, std::int64_t fallback) {
    if (!index) {
      return fallback;
    }
    std::int64_t i = *index < 0 ? *index + size : *index;
    if (s > 0) {
      return std::clamp<std::int64_t>(i, 0, size);
    }
    return std::clamp<std::int64_t>(i, -1, size - 1);
  };
  std::int64_t from = clamp(start, s > 0 ? 0 : size - 1);
  std::int64_t to = clamp(stop, s > 0 ? size : -1);
  std::string text;
  Json list = Json::array();
  std::size_t count = 0;
  for (std::int64_t i = from; s > 0 ? i < to : i > to; i += s) {
    ++count;
    if (json.is_string()) {
      text += chars[static_cast<std::size_t>(i)];
    } else {
      list.push_back(json[static_cast<std::size_t>(i)]);
    }
  }
  ctx.count_iterations(count);
  return json.is_string() ? Value(std::move(text)) : Value(std::move(list));
}

// Undefined yields nothing, objects and mappings yield their names or keys, and text yields its
// code points. Numbers, booleans, null and callables raise a TypeError. The recorded key list is
// tried before the plain object case so that keys keep their own types.
std::vector<Value> iterate(const Value& value) {
  std::vector<Value> items;
  if (value.is_undefined()) {
    return items;
  }
  const Json& json = value.json();
  if (value.kind() == Value::Kind::kObject) {
    for (const auto& [name, attribute] : value.object()->attributes()) {
      items.emplace_back(name);
    }
    return items;
  }
  if (value.is_json() && json.is_array()) {
    for (const Json& item : json) {
      items.push_back(value.holds_tuples() && item.is_array() ? value.tuple_item(item)
                                                              : Value(item));
    }
    return items;
  }
  if (const std::vector<Json>* keys = value.dict_keys()) {
    for (const Json& key : *keys) {
      items.emplace_back(key);
    }
    return items;
  }
  if (value.is_json() && json.is_object()) {
    for (const auto& item : json.items()) {
      items.emplace_back(item.key());
    }
    return items;
  }
  if (value.is_json() && json.is_string()) {
    for (auto& character : characters(json.get_ref<const std::string&>())) {
      items.emplace_back(std::move(character));
    }
    return items;
  }
  throw TemplatePythonError("TypeError", "'" + value.type_name() + "' object is not iterable");
}

// Works byte by byte: the five characters are ASCII, and no byte of a multi-byte UTF-8 sequence
// equals an ASCII one, so other text passes unchanged. Output is not scanned again, but input that
// is already escaped is escaped once more: "&lt;" becomes "&amp;lt;".
std::string escape_html(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        result += "&amp;";
        break;
      case '<':
        result += "&lt;";
        break;
      case '>':
        result += "&gt;";
        break;
      case '"':
        result += "&#34;";
        break;
      case '\'':
        result += "&#39;";
        break;
      default:
        result += c;
    }
  }
  return result;
}

}  // namespace platform::jinja::ops

namespace platform::jinja::ops {
namespace {

// `start` and `length` are in bytes of the source text, so a range of code points can be cut out
// with substr and needs no encoding back.
struct CodePoint {
  std::size_t start;
  std::size_t length;
  char32_t value;
};

std::vector<CodePoint> code_points(std::string_view text) {
  std::vector<CodePoint> points;
  for (std::size_t pos = 0; pos < text.size();) {
    auto decoded = morv_core::decode_utf8(text, pos);
    points.push_back({pos, decoded.length, decoded.code_point});
    pos += decoded.length;
  }
  return points;
}

// Python's strip: `chars` are code points; without them, Unicode whitespace.
std::string strip(std::string_view text, const std::optional<std::string>& chars, bool left,
                  bool right) {
  // An empty `chars` differs from an absent one: the set stays empty, so nothing is stripped,
  // while an absent one strips whitespace.
  std::vector<char32_t> set;
  if (chars) {
    for (const CodePoint& point : code_points(*chars)) {
      set.push_back(point.value);
    }
  }
  auto strippable = [&](char32_t c) {
    return chars ? std::find(set.begin(), set.end(), c) != set.end()
                 : morv_core::is_unicode_space(c);
  };
  std::vector<CodePoint> points = code_points(text);
  std::size_t from = 0;
  std::size_t to = points.size();
  while (left && from < to && strippable(points[from].value)) {
    ++from;
  }
  while (right && to > from && strippable(points[to - 1].value)) {
    --to;
  }
  // Covers empty text and text stripped away entirely. Without it points[to - 1] would read before
  // the first element when `to` is 0.
  if (from == to) {
    return "";
  }
  std::size_t begin = points[from].start;
  std::size_t end = points[to - 1].start + points[to - 1].length;
  return std::string(text.substr(begin, end - begin));
}

// Without a separator a run of whitespace acts as one cut and the ends give no empty pieces: " a
// b " gives "a" and "b", and blank text gives an empty list. With a separator empty pieces are
// kept: "a,,b" gives "a", "" and "b", and empty text gives one empty piece. A negative max_split
// means no limit.
Json split(const std::string& text, const Value& separator, std::int64_t max_split) {
  Json parts = Json::array();
  if (separator.is_undefined() || separator.json().is_null()) {
    std::vector<CodePoint> points = code_points(text);
    std::size_t i = 0;
    while (true) {
      while (i < points.size() && morv_core::is_unicode_space(points[i].value)) {
        ++i;
      }
      if (i >= points.size()) {
        break;
      }
      if (max_split >= 0 && static_cast<std::int64_t>(parts.size()) == max_split) {
        parts.push_back(strip(text.substr(points[i].start), std::nullopt, false, true));
        break;
      }
      std::size_t j = i;
      while (j < points.size() && !morv_core::is_unicode_space(points[j].value)) {
        ++j;
      }
      std::size_t end = j < points.size() ? points[j].start : text.size();
      parts.push_back(text.substr(points[i].start, end - points[i].start));
      i = j;
    }
    return parts;
  }
  if (!separator.is_text() || separator.json().get_ref<const std::string&>().empty()) {
    throw TemplatePythonError("ValueError", "empty separator");
  }
  const std::string& sep = separator.json().get_ref<const std::string&>();
  std::size_t pos = 0;
  while (true) {
    std::size_t found = text.find(sep, pos);
    // The number of parts so far equals the number of cuts made, so once it reaches max_split the
    // rest goes in whole: "a,b,c" with 1 gives "a" and "b,c". The last piece is added even when it
    // is empty, so "a," gives "a" and "".
    if (found == std::string::npos ||
        (max_split >= 0 && static_cast<std::int64_t>(parts.size()) == max_split)) {
      parts.push_back(text.substr(pos));
      return parts;
    }
    parts.push_back(text.substr(pos, found - pos));
    pos = found + sep.size();
  }
}

// A list of affixes matches when one of them does, and an empty list matches nothing. Testing
// stops at the first match, so an option that is not text raises an error only if it is reached
// before that.
bool affix_matches(const std::string& text, const Value& affix, bool at_start) {
  std::vector<Value> options;
  if (affix.is_json() && affix.json().is_array()) {
    options = iterate(affix);
  } else {
    options.push_back(affix);
  }
  for (const Value& option : options) {
    if (!option.is_text()) {
      fail_with(option, "startswith/endswith takes a string or a tuple of strings");
    }
    const std::string& part = option.json().get_ref<const std::string&>();
    if (at_start ? text.starts_with(part) : text.ends_with(part)) {
      return true;
    }
  }
  return false;
}

// A missing argument and an undefined one fail differently: find() returns nullptr for the first,
// which is a TypeError, while the second raises UndefinedError with its own hint.
std::string required_text(const Arguments& args, std::size_t index, std::string_view name) {
  const Value* found = args.find(index, name);
  if (found == nullptr) {
    throw TemplatePythonError("TypeError", "missing required argument '" + std::string(name) + "'");
  }
  if (!found->is_text()) {
    require_defined(*found);
    throw TemplatePythonError("TypeError", "must be str, not " + found->type_name());
  }
  return found->json().get<std::string>();
}

// center / ljust / rjust / zfill, refused before allocating past the limit.
std::string justify(const std::string& text, const std::string& name, const Arguments& args,
                    CallContext& ctx) {
  // The comparison is signed, so a zero or negative width returns the text unchanged, just like
  // one that is too small. It also guarantees that width - length below does not wrap.
  std::int64_t wanted = as_integer(args.get(0, "width", Value()));
  std::size_t length = morv_core::utf8_length(text);
  if (wanted <= static_cast<std::int64_t>(length)) {
    return text;
  }
  auto width = static_cast<std::size_t>(wanted);
  ctx.check_size(width);
  if (name == "zfill") {
    // Zeros go between a leading sign and the digits: "-5" with width 4 becomes "-", "00", "5".
    // The sign counts toward the width.
    std::size_t sign = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    return text.substr(0, sign) + std::string(width - length, '0') + text.substr(sign);
  }
  std::string fill = " ";
  if (const Value* given = args.find(1, "fillchar")) {
    fill = given->str();
    if (morv_core::utf8_length(fill) != 1) {
      throw TemplatePythonError("TypeError",
                                "The fill character must be exactly one character long");
    }
  }
  // One fill character can take up to four bytes, while the first check counted one byte per
  // position. A width of 100 with a three-byte fill is measured as 300 here.
  ctx.check_size(width * fill.size());
  std::size_t missing = width - length;
  // Python's center puts the odd blank on the left when the width is odd.
  std::size_t left = name == "ljust"   ? 0
                     : name == "rjust" ? missing
                                       : missing / 2 + (missing & width & 1);
  auto repeat = [&](std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
      out += fill;
    }
    return out;
  };
  return repeat(left) + text + repeat(missing - left);
}

Json rsplit(const std::string& text, const Value& separator, std::int64_t max_split) {
  if (max_split < 0) {
    return split(text, separator, max_split);
  }
  // Pieces are collected from the end of the text and turned round at the bottom. "a,b,c" with
  // max_split 1 collects "c", then "a,b", and returns "a,b", "c".
  std::vector<std::string> parts;
  if (separator.is_undefined() || separator.json().is_null()) {
    std::vector<CodePoint> points = code_points(text);
    std::size_t j = points.size();
    while (true) {
      while (j > 0 && morv_core::is_unicode_space(points[j - 1].value)) {
        --j;
      }
      if (j == 0) {
        break;
      }
      std::size_t end = points[j - 1].start + points[j - 1].length;
      if (static_cast<std::int64_t>(parts.size()) == max_split) {
        parts.push_back(text.substr(0, end));
        break;
      }
      std::size_t i = j;
      while (i > 0 && !morv_core::is_unicode_space(points[i - 1].value)) {
        --i;
      }
      parts.push_back(text.substr(points[i].start, end - points[i].start));
      j = i;
    }
  } else {
    if (!separator.is_text() || separator.json().get_ref<const std::string&>().empty()) {
      throw TemplatePythonError("ValueError", "empty separator");
    }
    const std::string& sep = separator.json().get_ref<const std::string&>();
    std::size_t end = text.size();
    while (true) {
      // rfind takes the last allowed start position, and end - sep.size() keeps the match wholly
      // in front of the previous cut. When less text than one separator is left, that subtraction
      // would wrap, hence the test before it.
      std::size_t found = end >= sep.size() ? text.rfind(sep, end - sep.size()) : std::string::npos;
      if (found == std::string::npos || static_cast<std::int64_t>(parts.size()) == max_split) {
        parts.push_back(text.substr(0, end));
        break;
      }
      parts.push_back(text.substr(found + sep.size(), end - found - sep.size()));
      end = found;
    }
  }
  Json result = Json::array();
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
    result.push_back(*it);
  }
  return result;
}

using Method = std::function<Value(const Value&, const Arguments&, CallContext&)>;

// The callable carries its own copy of `self`, so it can run after the expression that looked it
// up is gone. Nothing is computed until the call, so errors in the arguments appear only then.
Value bind_method(const Value& self, const std::string& name, Method method) {
  return Value::function(
      name, [self, method = std::move(method)](const Arguments& args, CallContext& ctx) {
        return method(self, args, ctx);
      });
}

// Precondition: `self` holds JSON text, which method() checks before it asks string_method. The
// reference points into `self` and must not outlive it.
const std::string& text_of(const Value& self) {
  return self.json().get_ref<const std::string&>();
}

// A null argument means the same as none: strip whitespace. Other values are used through their
// str() form.
std::optional<std::string> optional_chars(const Arguments& args) {
  const Value* chars = args.find(0, "chars");
  if (chars == nullptr || chars->json().is_null()) {
    return std::nullopt;
  }
  return chars->str();
}

// std::string searches give byte offsets, while templates expect character positions. In "éa" the
// "a" is found at byte 2, and the two bytes before it hold one code point, so the index is 1.
std::size_t code_point_index(const std::string& text, std::size_t byte_index) {
  return morv_core::utf8_length(std::string_view(text).substr(0, byte_index));
}

// Looking up a name only returns a callable; the work happens when it is called. Related names
// share one lambda, which captures the name and branches on it then. An unknown name gives an
// undefined value with a hint, not an exception.
Value string_method(const Value& self, const std::string& name) {
  using Args = const Arguments&;
  if (name == "strip" || name == "lstrip" || name == "rstrip") {
    return bind_method(self, name, [name](const Value& s, Args args, CallContext&) {
      // "strip" passes both tests and works on both ends, "lstrip" fails the second and "rstrip"
      // the first, so these work on one end.
      return Value(strip(text_of(s), optional_chars(args), name != "rstrip", name != "lstrip"));
    });
  }
  if (name == "split") {
    return bind_method(self, name, [](const Value& s, Args args, CallContext& ctx) {
      Json parts = split(text_of(s), args.get(0, "sep", Value()),
                         as_integer(args.get(1, "maxsplit", Value(-1))));
      ctx.check_items(parts.size());
      return Value(std::move(parts));
    });
  }
  if (name == "splitlines") {
    return bind_method(self, name, [](const Value& s, Args, CallContext&) {
      Json lines = Json::array();
      const std::string& text = text_of(s);
      std::size_t pos = 0;
      while (pos < text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) {
          lines.push_back(text.substr(pos));
          break;
        }
        lines.push_back(text.substr(pos, end - pos));
        // "\r\n" counts as one line break, so "a\r\nb\n" gives "a" and "b". A final break adds no
        // empty line because the loop ends once `pos` reaches the end of the text.
        pos = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
      }
      return Value(std::move(lines));
    });
  }
  if (name == "startswith" || name == "endswith") {
    return bind_method(self, name, [name](const Value& s, Args args, CallContext&) {
      return Value(affix_matches(text_of(s), args.get(0, "prefix", Value()), name == "startswith"));
    });
  }
  if (name == "upper" || name == "lower" || name == "title" || name == "capitalize" ||
      name == "swapcase" || name == "casefold") {
    return bind_method(self, name, [name](const Value& s, Args, CallContext&) {
      const std::string& text = text_of(s);
      if (name == "upper") {
        return Value(morv_core::unicode_upper(text));
      }
      if (name == "lower") {
        return Value(morv_core::unicode_lower(text));
      }
      if (name == "title") {
        return Value(morv_core::unicode_title(text));
      }
      if (name == "capitalize") {
        return Value(morv_core::unicode_capitalize(text));
      }
      return Value(name == "swapcase" ? morv_core::unicode_swapcase(text)
                                      : morv_core::unicode_casefold(text));
    });
  }
  if (name == "center" || name == "ljust" || name == "rjust" || name == "zfill") {
    return bind_method(self, name, [name](const Value& s, Args args, CallContext& ctx) {
      return Value(justify(text_of(s), name, args, ctx));
    });
  }
  if (name == "partition" || name == "rpartition") {
    return bind_method(self, name, [name](const Value& s, Args args, CallContext&) {
      const std::string& text = text_of(s);
      std::string sep = required_text(args, 0, "sep");
      if (sep.empty()) {
        throw TemplatePythonError("ValueError", "empty separator");
      }
      std::size_t at = name == "partition" ? text.find(sep) : text.rfind(sep);
      // Without a match the result still has three parts, so unpacking works in both cases. The
      // whole text goes first for partition and last for rpartition, on the side where the search
      // would have ended.
      if (at == std::string::npos) {
        return Value::tuple(name == "partition" ? Json::array({text, "", ""})
                                                : Json::array({"", "", text}));
      }
      return Value::tuple(Json::array({text.substr(0, at), sep, text.substr(at + sep.size())}));
    });
  }
  if (name == "rsplit") {
    return bind_method(self, name, [](const Value& s, Args args, CallContext& ctx) {
      Json parts = rsplit(text_of(s), args.get(0, "sep", Value()),
                          as_integer(args.get(1, "maxsplit", Value(-1))));
      ctx.check_items(parts.size());
      return Value(std::move(parts));
    });
  }
  if (name == "replace") {
    return bind_method(self, name, [](const Value& s, Args args, CallContext& ctx) {
      std::string old_text = args.get(0, "old", Value("")).str();
      std::string new_text = args.get(1, "new", Value("")).str();
      std::int64_t count = as_integer(args.get(2, "count", Value(-1)));
      const std::string& text = text_of(s);
      std::string result;
      std::size_t pos = 0;
      std::int64_t done = 0;
      // A negative count means no limit. For a non-empty `old_text` the search resumes behind the
      // match, so inserted text is not searched: replacing "aa" by "b" in "aaa" finds one match,
      // moves `pos` to 2 and appends the remaining "a", giving "ba".
      while (count < 0 || done < count) {
        std::size_t found = old_text.empty() ? (pos <= text.size() ? pos : std::string::npos)
                                             : text.find(old_text, pos);
        if (found == std::string::npos) {
          break;
        }
        result += text.substr(pos, found - pos) + new_text;
        // Checked in each round, so a result that grows with every replacement is refused soon
        // after it passes the limit and not once it is complete.
        ctx.check_size(result.size());
        ++done;
        if (old_text.empty()) {
          if (found >= text.size()) {
            pos = text.size() + 1;
            break;
          }
          result += text[found];
          pos = found + 1;
        } else {
          pos = found + old_text.size();
        }
      }
      if (pos <= text.size()) {
        result += text.substr(pos);
      }
      return Value(std::move(result));
    });
  }
  if (name == "find" || name == "rfind" || name == "count" || name == "index" || name == "rindex") {
    return bind_method(self, name, [name](const Value& s, Args args, CallContext&) {
      const std::string& text = text_of(s);
      std::string part = args.get(0, "sub", Value("")).str();
      if (name == "count") {
        // An empty part would keep the loop below at the same position, since at + 0 does not
        // advance. As in Python, it is counted once before each code point and once at the end, so
        // "ab" gives 3.
        if (part.empty()) {
          return Value(Json(morv_core::utf8_length(text) + 1));
        }
        std::int64_t count = 0;
        // Matches do not overlap, because the search goes on behind the last one: "aa" occurs 2
        // times in "aaaa".
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + part.size())) {
          ++count;
        }
        return Value(Json(count));
      }
      bool forward = name == "find" || name == "index";
      std::size_t found = forward ? text.find(part) : text.rfind(part);
      // The two name pairs differ only in this: index and rindex raise when nothing is found,
      // while find and rfind return -1.
      if (found == std::string::npos && (name == "index" || name == "rindex")) {
        throw TemplatePythonError("ValueError", "substring not found");
      }
      return found == std::string::npos
                 ? Value(Json(-1))
                 : Value(Json(static_cast<std::int64_t>(code_point_index(text, found))));
    });
  }
  if (name == "join") {
    return bind_method(self, name, [](const Value& s, Args args, CallContext& ctx) {
      std::string result;
      bool first = true;
      // Items come from iterate(), so a mapping joins its keys, text joins its characters, and an
      // undefined or missing argument gives "". The size is checked after each item to stop a
      // growing result early.
      for (const Value& item : iterate(args.get(0, "iterable", Value()))) {
        if (!item.is_text()) {
          throw TemplatePythonError(
              "TypeError", "sequence item: expected str instance, " + item.type_name() + " found");
        }
        result += (first ? "" : text_of(s)) + text_of(item);
        first = false;
        ctx.check_size(result.size());
      }
      return Value(std::move(result));
    });
  }
  if (name == "format") {
    return bind_method(self, name, [](const Value& s, Args args, CallContext& ctx) {
      return Value(str_format(text_of(s), args, ctx));
    });
  }
  if (name == "islower" || name == "isupper") {
    return bind_method(self, name, [name](const Value& s, Args, CallContext&) {
      return Value(name == "islower" ? morv_core::unicode_is_lower(text_of(s))
                                     : morv_core::unicode_is_upper(text_of(s)));
    });
  }
  if (name == "isdigit" || name == "isalpha" || name == "isalnum" || name == "isspace" ||
      name == "isdecimal" || name == "isnumeric") {
    return bind_method(self, name, [name](const Value& s, Args, CallContext&) {
      const std::string& text = text_of(s);
      // Without this the loop would not run and empty text would answer true; Python answers
      // false.
      if (text.empty()) {
        return Value(false);
      }
      for (std::size_t pos = 0; pos < text.size();) {
        auto decoded = morv_core::decode_utf8(text, pos);
        char32_t c = decoded.code_point;
        pos += decoded.length;
        bool digit = morv_core::is_unicode_digit(c);
        bool alpha = morv_core::is_unicode_alpha(c);
        bool ok = name == "isalpha"   ? alpha
                  : name == "isalnum" ? alpha || digit
                  : name == "isspace" ? morv_core::is_unicode_space(c)
                                      : digit;
        if (!ok) {
          return Value(false);
        }
      }
      return Value(true);
    });
  }
  return Value::undefined("'str object' has no attribute '" + name + "'");
}

Value mapping_method(const Value& self, const std::string& name) {
  using Args = const Arguments&;
  if (name == "items" || name == "keys" || name == "values") {
    return bind_method(self, name, [name](const Value& s, Args, CallContext& ctx) {
      Json result = Json::array();
      // When present, the recorded keys run parallel to the entries and keep their own types;
      // otherwise the JSON object's text keys are used. `i` advances for each entry even when only
      // values are wanted.
      const std::vector<Json>* keys = s.dict_keys();
      std::size_t i = 0;
      for (const auto& item : s.json().items()) {
        Json key = keys != nullptr ? (*keys)[i++] : Json(item.key());
        if (name == "items") {
          result.push_back(Json::array({std::move(key), item.value()}));
        } else if (name == "keys") {
          result.push_back(std::move(key));
        } else {
          result.push_back(item.value());
        }
      }
      ctx.count_iterations(result.size());
      // The pairs of items() are tuples in Python, so the result is marked as holding them. Keys
      // and values form a plain list.
      return name == "items" ? Value::tuples(std::move(result)) : Value(std::move(result));
    });
  }
  if (name == "get") {
    return bind_method(self, name, [](const Value& s, Args args, CallContext&) {
      Value found = get_item(s, args.get(0, "key", Value()));
      // Relies on get_item reporting a missing key as undefined. An entry that holds null is
      // defined and is returned as null; the default does not replace it.
      return found.is_undefined() ? args.get(1, "default", Value(Json(nullptr))) : found;
    });
  }
  return Value::undefined();
}

// Both names share one loop: index returns at the first equal element and raises if there is none,
// count runs to the end. Elements are compared with equals(), so [1, true, 2].count(1) is 2.
Value list_method(const Value& self, const std::string& name) {
  using Args = const Arguments&;
  if (name == "index" || name == "count") {
    return bind_method(self, name, [name](const Value& s, Args args, CallContext&) {
      Value wanted = args.get(0, "value", Value());
      std::int64_t count = 0;
      std::int64_t index = 0;
      for (const Json& item : s.json()) {
        if (equals(Value(item), wanted)) {
          if (name == "index") {
            return Value(Json(index));
          }
          ++count;
        }
        ++index;
      }
      if (name == "index") {
        throw TemplatePythonError("ValueError", wanted.repr() + " is not in list");
      }
      return Value(Json(count));
    });
  }
  return Value::undefined("'list object' has no attribute '" + name + "'");
}

}  // namespace

// Picks the method table by the JSON type. The result is a callable bound to the value, or
// undefined; numbers, booleans and null have no methods here and get a hint, while values that are
// not JSON get a bare undefined value.
Value method(const Value& value, const std::string& name) {
  if (!value.is_json()) {
    return Value::undefined();
  }
  const Json& json = value.json();
  if (json.is_string()) {
    return string_method(value, name);
  }
  if (json.is_object()) {
    return mapping_method(value, name);
  }
  if (json.is_array()) {
    return list_method(value, name);
  }
  return Value::undefined("'" + value.type_name() + " object' has no attribute '" + name + "'");
}

}  // namespace platform::jinja::ops

namespace platform::jinja::ops {
namespace {

// A template value as the formatter sees it: JSON data as JSON, attribute
// and item lookups through the template's own rules (sandbox included).
class ValueArgument : public morv_core::FormatArgument {
 public:
  // Members are initialised in the order they are declared, and json_ is built from value_, so
  // value_ must stay declared before it. The context is held by reference and must outlive the
  // argument.
  ValueArgument(Value value, CallContext& ctx)
      : value_(std::move(value)),
        ctx_(ctx),
        json_(std::make_unique<morv_core::JsonFormatArgument>(value_.json())) {}

  // Only JSON data is classified by json_. An object counts as a mapping so that its attributes
  // can be reached by key, and what remains (callables, undefined values) is kOther.
  Kind kind() const override {
    if (!value_.is_json()) {
      return value_.kind() == Value::Kind::kObject ? Kind::kMapping : Kind::kOther;
    }
    return json_->kind();
  }
  bool negative() const override { return json_->negative(); }
  std::uint64_t magnitude() const override { return json_->magnitude(); }
  double real() const override { return json_->real(); }
  std::string str() const override { return value_.str(); }
  std::string repr() const override { return value_.repr(); }
  std::string type_name() const override { return value_.type_name(); }

  // Goes through the context and not through get_item, so `{0.name}` obeys the same access rules
  // as `value.name` in a template. An undefined result becomes nullptr, the sign for "not there".
  std::unique_ptr<FormatArgument> attribute(std::string_view name) const override {
    Value found = ctx_.get_attribute(value_, std::string(name));
    if (found.is_undefined()) {
      return nullptr;
    }
    return std::make_unique<ValueArgument>(std::move(found), ctx_);
  }

  std::unique_ptr<FormatArgument> item(std::string_view key,
                                       std::optional<std::int64_t> index) const override {
    // A given index wins over the key text: `{0[1]}` asks with the integer 1, which can select
    // from a list, while `{0[a]}` asks with text.
    Value found = get_item(value_, index ? Value(Json(*index)) : Value(std::string(key)));
    if (found.is_undefined()) {
      return nullptr;
    }
    return std::make_unique<ValueArgument>(std::move(found), ctx_);
  }

 private:
  Value value_;
  CallContext& ctx_;
  std::unique_ptr<morv_core::JsonFormatArgument> json_;
};

// Runs a formatting call; Python's errors keep their kind, a result past the
// template's limits is the sandbox's refusal.
template <typename Format>
std::string formatted(Format format, CallContext& ctx) {
  // The handler below leaves only by exception, so the size check is reached only with a finished
  // text and not with this empty one.
  std::string text;
  try {
    text = format();
  } catch (...) {
    rethrow_as_template_error();
  }
  ctx.check_size(text.size());
  return text;
}

// Gives the formatter the template's text limit as its largest width, so both work to the same
// bound that formatted() checks afterwards.
morv_core::FormatOptions format_options(CallContext& ctx) {
  morv_core::FormatOptions options;
  options.max_width = ctx.max_text_bytes();
  return options;
}

}  // namespace

// `values` owns the adapters, while `args` holds bare pointers to them, so `values` must live
// until the formatter returns. Each adapter sits in its own allocation, so the pointers stay valid
// when the vector grows.
std::string percent_format(std::string_view format, const std::vector<Value>& tuple,
                           const Value* mapping, CallContext& ctx) {
  std::vector<std::unique_ptr<ValueArgument>> values;
  morv_core::FormatArguments args;
  for (const Value& item : tuple) {
    values.push_back(std::make_unique<ValueArgument>(item, ctx));
    args.positional.push_back(values.back().get());
  }
  if (mapping != nullptr) {
    values.push_back(std::make_unique<ValueArgument>(*mapping, ctx));
    args.mapping = values.back().get();
  }
  return formatted([&] { return morv_core::percent_format(format, args, format_options(ctx)); },
                   ctx);
}

// Only a tuple is spread over several placeholders; a list fills one, so "%s" % [1, 2] formats the
// whole list. A mapping or object is passed both ways, so "%(name)s" can look up a key and "%s"
// can print it whole.
std::string percent_format(std::string_view format, const Value& operand, CallContext& ctx) {
  if (operand.is_tuple()) {
    return percent_format(format, iterate(operand), nullptr, ctx);
  }
  bool is_mapping =
      (operand.is_json() && operand.json().is_object()) || operand.kind() == Value::Kind::kObject;
  return percent_format(format, {operand}, is_mapping ? &operand : nullptr, ctx);
}

// Positional arguments serve `{0}` and named ones `{name}`. As in percent_format, the adapters are
// owned by `values` and must outlive the call, which runs before this function returns.
std::string str_format(std::string_view format, const Arguments& arguments, CallContext& ctx) {
  std::vector<std::unique_ptr<ValueArgument>> values;
  morv_core::FormatArguments args;
  for (const Value& value : arguments.positional) {
    values.push_back(std::make_unique<ValueArgument>(value, ctx));
    args.positional.push_back(values.back().get());
  }
  for (const auto& [name, value] : arguments.named) {
    values.push_back(std::make_unique<ValueArgument>(value, ctx));
    args.named.emplace_back(name, values.back().get());
  }
  return formatted([&] { return morv_core::str_format(format, args, format_options(ctx)); }, ctx);
}

}  // namespace platform::jinja::ops
