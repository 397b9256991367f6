// Reading the entries of the input and output transformer configurations: one
// implementation for both, told apart by their type enumeration and their
// `kind` ("input", "output") as messages name it. Not for library users.
//
//   InputTransformerConfig config =
//       internal::config_from_entry<InputTransformerConfig>(entry, "input");
//   auto transformer = internal::build_from_table(table, config.type, config.kwargs, "input");
//
// Throws morv_core::ValueError for a missing "type" key, a "type" value that
// is no member, and a member the table has no factory for.
#pragma once

#include <any>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/string_enum.hpp"

namespace morv_inference::internal {

constexpr std::string_view kTransformerTypeKey = "type";

// ValueError "Missing the 'type' key in the <kind> transformer configuration."
[[noreturn]] void throw_missing_type_key(std::string_view kind);
// ValueError "<shown> is not a valid <enum_name>".
[[noreturn]] void throw_not_a_member(std::string_view shown, std::string_view enum_name);
// "Invalid <kind> transformer type: <shown>. Valid options: {<a>, <b>}".
std::string invalid_type_message(std::string_view kind, std::string_view shown,
                                 const std::vector<std::string>& option_reprs);

// The member a "type" value names: a member, or its text as JSON or as a
// `std::string` object.
template <morv_core::StringEnum E>
E type_from_entry(const morv_core::Kwargs::Value& value) {
  if (const auto* json = std::get_if<morv_core::Json>(&value)) {
    if (json->is_string()) {
      return morv_core::parse_enum<E>(json->get<std::string>());
    }
    throw_not_a_member(morv_core::py_repr(*json), morv_core::enum_name<E>());
  }
  const auto& object = std::get<std::any>(value);
  if (const auto* member = std::any_cast<E>(&object)) {
    return *member;
  }
  if (const auto* text = std::any_cast<std::string>(&object)) {
    return morv_core::parse_enum<E>(*text);
  }
  throw_not_a_member("<object>", morv_core::enum_name<E>());
}

// A member's repr; a value cast from outside the enumeration shows its number.
template <morv_core::StringEnum E>
std::string type_repr(E type) {
  for (const auto& entry : morv_core::EnumTraits<E>::entries) {
    if (entry.member == type) {
      return morv_core::py_repr(type);
    }
  }
  return std::to_string(static_cast<int>(type));
}

// The invalid-type message listing the table's members in its order.
template <morv_core::StringEnum E, class Factory>
std::string invalid_type_message(std::string_view kind, std::string_view shown,
                                 const std::vector<std::pair<E, Factory>>& table) {
  std::vector<std::string> option_reprs;
  for (const auto& [type, factory] : table) {
    option_reprs.push_back(morv_core::py_repr(type));
  }
  return invalid_type_message(kind, shown, option_reprs);
}

// What the table's factory for `type` makes of `kwargs`.
template <morv_core::StringEnum E, class Factory>
auto build_from_table(const std::vector<std::pair<E, Factory>>& table, E type,
                      const morv_core::Kwargs& kwargs, std::string_view kind) {
  for (const auto& [table_type, factory] : table) {
    if (table_type == type) {
      return factory(kwargs);
    }
  }
  throw morv_core::ValueError(invalid_type_message(kind, type_repr(type), table));
}

// The record of an entry written as a record, a member, a type name or a flat
// mapping with "type" beside the keyword arguments. Only the type is proven
// here; the caller's mapping is copied, never modified.
template <class Config, morv_core::StringEnum E>
Config config_from_entry(const std::variant<std::string, E, morv_core::Kwargs, Config>& entry,
                         std::string_view kind) {
  if (const auto* record = std::get_if<Config>(&entry)) {
    return *record;
  }
  if (const auto* member = std::get_if<E>(&entry)) {
    return Config::create(*member);
  }
  morv_core::Kwargs mapping;
  if (const auto* text = std::get_if<std::string>(&entry)) {
    mapping.set(std::string(kTransformerTypeKey), *text);
  } else {
    mapping = std::get<morv_core::Kwargs>(entry);
  }
  std::optional<morv_core::Kwargs::Value> type = mapping.pop(kTransformerTypeKey);
  if (!type) {
    throw_missing_type_key(kind);
  }
  return Config::create(type_from_entry<E>(*type), std::move(mapping));
}

}  // namespace morv_inference::internal
