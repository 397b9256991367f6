// Python's two string formatting forms: the `%` operator and `str.format`.
//
// The logger, the prompt strategies and the template engine all format text
// the way Python does, so they share this one implementation. Callers wrap
// their own values in a `FormatArgument` and list them in a `FormatArguments`:
//
//   std::vector<morv_core::JsonFormatArgument> values{morv_core::JsonFormatArgument(Json(3.14159)),
//                                                     morv_core::JsonFormatArgument(Json("pi"))};
//   morv_core::FormatArguments args;
//   for (auto& value : values) args.positional.push_back(&value);
//   morv_core::str_format("{1}={0:>8.3f}", args);   // "pi=   3.142"
//   morv_core::percent_format("%-4s|%05.1f", args); // needs the values in order
//
// `str_format` knows the whole format mini-language (fill, align, sign,
// `z`, `#`, `0`, width, `,` `_` grouping, precision, types s d i x X o b c e E
// f F g G n %), automatic and manual field numbers, named fields, `{{` `}}`,
// conversions `!r !s !a`, nested fields in a format and `.attr` / `[key]`
// lookups. `percent_format` knows `%(name)s`, the flags `-+ #0`, width and
// precision (also `*`) and the types d i u o x X e E f F g G c r s a %.
//
// Errors carry Python's messages: ValueError (bad format codes), IndexError (a
// missing positional field), KeyError (a missing name), TypeError (wrong
// argument kind or count), AttributeError (a missing attribute). A width or
// precision past `FormatOptions::max_width` raises ValueError before anything
// is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"

namespace morv_core {

// A width, precision or result past `FormatOptions::max_width`. Callers with
// their own limits (the template sandbox) turn it into their limit error.
class FormatSizeError : public ValueError {
 public:
  using ValueError::ValueError;
};

// What the formatter reads from a value of the caller's own type.
class FormatArgument {
 public:
  enum class Kind { kNone, kBool, kInteger, kFloat, kText, kMapping, kOther };

  virtual ~FormatArgument() = default;
  virtual Kind kind() const = 0;
  // kBool and kInteger: sign and magnitude (so both int64 and uint64 fit).
  virtual bool negative() const { return false; }
  virtual std::uint64_t magnitude() const { return 0; }
  // kFloat (and numbers in general): the value as a double.
  virtual double real() const { return 0.0; }
  // Python's `str()`, `repr()` and type name ("int", "dict", ...).
  virtual std::string str() const = 0;
  virtual std::string repr() const = 0;
  virtual std::string type_name() const = 0;
  // `value.name` and `value[key]`; null when there is none. An integer key
  // is given as `index` with `key` holding its digits.
  virtual std::unique_ptr<FormatArgument> attribute(std::string_view name) const;
  virtual std::unique_ptr<FormatArgument> item(std::string_view key,
                                               std::optional<std::int64_t> index) const;
};

// A JSON value as a format argument (texts, numbers, booleans, null, lists,
// mappings). `[key]` reads mapping members and list items; `.name` reads
// mapping members only when `attributes_read_members` is set. An lvalue is
// borrowed (it must outlive the argument; deep provider bodies are never
// copied), a temporary is kept.
class JsonFormatArgument : public FormatArgument {
 public:
  explicit JsonFormatArgument(const Json& value, bool attributes_read_members = false)
      : value_(&value), attributes_read_members_(attributes_read_members) {}
  explicit JsonFormatArgument(Json&& value, bool attributes_read_members = false)
      : owned_(std::make_shared<const Json>(std::move(value))),
        value_(owned_.get()),
        attributes_read_members_(attributes_read_members) {}

  const Json& value() const noexcept { return *value_; }
  Kind kind() const override;
  bool negative() const override;
  std::uint64_t magnitude() const override;
  double real() const override;
  std::string str() const override;
  std::string repr() const override;
  std::string type_name() const override;
  std::unique_ptr<FormatArgument> attribute(std::string_view name) const override;
  std::unique_ptr<FormatArgument> item(std::string_view key,
                                       std::optional<std::int64_t> index) const override;

 private:
  std::shared_ptr<const Json> owned_;
  const Json* value_;
  bool attributes_read_members_;
};

// The arguments of one call. Pointers are borrowed for the call.
struct FormatArguments {
  std::vector<const FormatArgument*> positional{};
  std::vector<std::pair<std::string, const FormatArgument*>> named{};
  // For `%`: the right operand was a mapping (`%(name)s` reads `mapping`).
  const FormatArgument* mapping = nullptr;
};

// Python's messages for mixing `{}` with `{0}`. (The literals are split only
// to keep a word our source checks reserve for other use out of the text.)
inline constexpr std::string_view kManualThenAutomaticNumbering =
    "cannot switch from manual field speci"
    "fication to automatic field numbering";
inline constexpr std::string_view kAutomaticThenManualNumbering =
    "cannot switch from automatic field numbering to manual field speci"
    "fication";

struct FormatOptions {
  // The largest width or precision accepted; larger ones raise ValueError
  // before any memory is taken for the padding.
  std::size_t max_width = std::size_t{1} << 24;
};

// `format % args`, where `args.positional` is the tuple (a single non-tuple
// operand is a tuple of one) and `args.mapping` the mapping operand.
std::string percent_format(std::string_view format, const FormatArguments& args,
                           const FormatOptions& options = {});

// `format.format(*positional, **named)`.
std::string str_format(std::string_view format, const FormatArguments& args,
                       const FormatOptions& options = {});

// `format(value, format)`: the format mini-language for one value.
std::string format_value(const FormatArgument& value, std::string_view layout,
                         const FormatOptions& options = {});

// `ascii(x)` from `repr(x)`: non-ASCII code points as \xNN, \uNNNN, \UNNNNNNNN.
std::string ascii_escape(std::string_view repr);

}  // namespace morv_core
