// String enumerations: an `enum class` whose members carry a text value.
//
// Declare the enum and specialise `EnumTraits` next to it with the Python
// class name and one row per member, in declaration order:
//
//   enum class BatchStatus { kRunning, kFailed };
//   template <>
//   struct morv_core::EnumTraits<BatchStatus> {
//     static constexpr std::string_view name = "BatchStatus";
//     static constexpr EnumEntry<BatchStatus> entries[] = {
//         {BatchStatus::kRunning, "RUNNING", "running"},
//         {BatchStatus::kFailed, "FAILED", "failed"},
//     };
//   };
//
// Then `to_string(BatchStatus::kFailed)` is "failed",
// `parse_enum<BatchStatus>("failed")` the member (ValueError "'x' is not a
// valid BatchStatus" otherwise), `enum_from_name<BatchStatus>("FAILED")` the
// member by name (KeyError otherwise), `enum_values<BatchStatus>()` the members
// in order, and `py_repr(BatchStatus::kFailed)` "<BatchStatus.FAILED: 'failed'>".
// A member compares equal to its text: `BatchStatus::kFailed == "failed"`
// (outside namespace morv_core, bring the operators in with
// `using morv_core::operator==;` or call `enum_equals`).
#pragma once

#include <concepts>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"

namespace morv_core {

template <typename E>
struct EnumEntry {
  E member;
  // The Python member name ("FAILED").
  std::string_view name;
  // The member's text value ("failed").
  std::string_view value;
};

// Specialise for each string enumeration (see the header comment).
template <typename E>
struct EnumTraits;

template <typename E>
concept StringEnum = std::is_enum_v<E> && requires {
  { EnumTraits<E>::name } -> std::convertible_to<std::string_view>;
  std::size(EnumTraits<E>::entries);
};

namespace string_enum_detail {

template <StringEnum E>
constexpr const EnumEntry<E>* find_member(E member) {
  for (const auto& entry : EnumTraits<E>::entries) {
    if (entry.member == member) {
      return &entry;
    }
  }
  return nullptr;
}

[[noreturn]] void throw_unknown_member(std::string_view enum_name, long long raw);

}  // namespace string_enum_detail

// The Python class name: "BatchStatus".
template <StringEnum E>
constexpr std::string_view enum_name() {
  return EnumTraits<E>::name;
}

// The member's text value.
template <StringEnum E>
std::string_view to_string(E member) {
  if (const auto* entry = string_enum_detail::find_member(member)) {
    return entry->value;
  }
  string_enum_detail::throw_unknown_member(EnumTraits<E>::name, static_cast<long long>(member));
}

// The member's Python name: "FAILED".
template <StringEnum E>
std::string_view member_name(E member) {
  if (const auto* entry = string_enum_detail::find_member(member)) {
    return entry->name;
  }
  string_enum_detail::throw_unknown_member(EnumTraits<E>::name, static_cast<long long>(member));
}

// "BatchStatus.FAILED", Python's `str()` of a plain enum member.
template <StringEnum E>
std::string qualified_name(E member) {
  return std::string(EnumTraits<E>::name) + "." + std::string(member_name(member));
}

// The member whose value is `value`, or nothing.
template <StringEnum E>
std::optional<E> try_parse_enum(std::string_view value) {
  for (const auto& entry : EnumTraits<E>::entries) {
    if (entry.value == value) {
      return entry.member;
    }
  }
  return std::nullopt;
}

// The member whose value is `value`; ValueError "'x' is not a valid Name".
template <StringEnum E>
E parse_enum(std::string_view value) {
  if (auto member = try_parse_enum<E>(value)) {
    return *member;
  }
  throw ValueError(py_repr_str(value) + " is not a valid " + std::string(EnumTraits<E>::name));
}

// The member named `name` (Python's `Enum["NAME"]`); KeyError "'NAME'".
template <StringEnum E>
E enum_from_name(std::string_view name) {
  for (const auto& entry : EnumTraits<E>::entries) {
    if (entry.name == name) {
      return entry.member;
    }
  }
  throw KeyError(py_repr_str(name));
}

// Every member, in declaration order.
template <StringEnum E>
std::vector<E> enum_values() {
  std::vector<E> members;
  for (const auto& entry : EnumTraits<E>::entries) {
    members.push_back(entry.member);
  }
  return members;
}

// Every member's text value, in declaration order.
template <StringEnum E>
std::vector<std::string> enum_value_strings() {
  std::vector<std::string> values;
  for (const auto& entry : EnumTraits<E>::entries) {
    values.emplace_back(entry.value);
  }
  return values;
}

// "<BatchStatus.FAILED: 'failed'>".
template <StringEnum E>
std::string py_repr(E member) {
  return "<" + qualified_name(member) + ": " + py_repr_str(to_string(member)) + ">";
}

template <StringEnum E>
bool enum_equals(E member, std::string_view text) {
  return to_string(member) == text;
}

template <StringEnum E>
bool operator==(E member, std::string_view text) {
  return enum_equals(member, text);
}

template <StringEnum E>
std::ostream& operator<<(std::ostream& out, E member) {
  return out << to_string(member);
}

}  // namespace morv_core
