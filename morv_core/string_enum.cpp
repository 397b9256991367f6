/*
 * Raises the ValueError for an enum value without a table row, showing its number.
 */
#include "morv_core/string_enum.hpp"

namespace morv_core::string_enum_detail {

void throw_unknown_member(std::string_view enum_name, long long raw) {
  throw ValueError(std::to_string(raw) + " is not a valid " + std::string(enum_name));
}

}  // namespace morv_core::string_enum_detail
