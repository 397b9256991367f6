// Model-name constants that still work after their model is retired.
//
// A catalog holds a `Deprecated` member where it would hold a plain model
// name. Reading it yields the name; the first read of each member in the
// process logs one warning, under the catalog's module logger:
//
//  Model constant 'AnthropicLM.CLAUDE_OPUS_4_1' (claude-opus-4-1) is
//  deprecated. Retired August 01, 2026.
//
// The warn-once key is the member's qualified name, set when the catalog binds
// the member, so two members with the same value warn separately.
// `reset_warnings` makes every member warn again. Reads may come from any
// thread; two overlapping first reads may both warn.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace morv_inference::model {

class Deprecated {
 public:
  Deprecated(std::string value, std::string reason);

  // Reason "Retired <Month> <DD>, <YYYY>." ("%B %d, %Y").
  static Deprecated retired(std::string value, std::chrono::year_month_day retired_on);
  // Reason "Superseded by <replacement>.".
  static Deprecated superseded(std::string value, std::string_view replacement);
  // The same reason as `superseded`.
  static Deprecated preview(std::string value, std::string_view replacement);

  static void reset_warnings();

  // Names the member "<catalog>.<member>" and sets the module whose logger
  // warns (the catalog's dotted module path).
  Deprecated bind(std::string_view catalog, std::string_view member, std::string_view module) &&;

  // Reading the member: warns when due, returns the model name.
  std::string get() const;
  // The same read, warning under `module`'s logger (a catalog derived in
  // another module reads its inherited members this way).
  std::string get_from(std::string_view module) const;
  operator std::string() const { return get(); }  // NOLINT: reads as the plain constant

  // The fields, read without a warning.
  const std::string& value() const noexcept { return value_; }
  const std::string& reason() const noexcept { return reason_; }
  // "" until bound.
  const std::string& name() const noexcept { return name_; }

 private:
  std::string value_;
  std::string reason_;
  std::string name_;
  std::string module_ = "morv_inference.model.deprecated";
};

}  // namespace morv_inference::model
