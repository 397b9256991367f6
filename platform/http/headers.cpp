/*
 * Keeps header fields as a flat list of pairs and scans it on each lookup, comparing names without
 * regard to ASCII case. Names keep the spelling they were given; only the map export lower-cases
 * them. Token and value checks are free functions that the list's own methods do not call, so a
 * caller has to run them on its fields separately.
 */
#include "platform/http/headers.hpp"

#include <algorithm>
#include <array>

#include "morv_core/ascii.hpp"
#include "morv_core/errors.hpp"

namespace platform::http {

namespace {

// The characters of an HTTP token, looked up rather than tested: every
// header of every request passes through here.
constexpr std::array<bool, 256> kHttpTokenChars = [] {
  // Starts all false, so whatever is not set below, such as space, colon, control characters and
  // bytes above 127, is refused.
  std::array<bool, 256> table{};
  for (char c = 'a'; c <= 'z'; ++c) {
    table[static_cast<unsigned char>(c)] = true;
  }
  for (char c = 'A'; c <= 'Z'; ++c) {
    table[static_cast<unsigned char>(c)] = true;
  }
  for (char c = '0'; c <= '9'; ++c) {
    table[static_cast<unsigned char>(c)] = true;
  }
  for (char c : std::string_view("!#$%&'*+-.^_`|~")) {
    table[static_cast<unsigned char>(c)] = true;
  }
  return table;
}();

}  // namespace

bool is_http_token(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    // A plain char may be negative, so it is converted before it indexes the table.
    return kHttpTokenChars[static_cast<unsigned char>(c)];
  });
}

void validate_header(std::string_view name, std::string_view value) {
  if (!is_http_token(name)) {
    throw morv_core::ValueError("Invalid header name: '" + std::string(name) + "'");
  }
  // One pass over the value rather than a search per character.
  const bool breaks_line = std::any_of(value.begin(), value.end(),
                                       [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
  if (breaks_line) {
    throw morv_core::ValueError("Invalid header value for '" + std::string(name) + "'");
  }
}

Headers::Headers(std::initializer_list<Field> fields) : fields_(fields) {}

void Headers::add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

void Headers::set(std::string name, std::string value) {
  auto first = std::find_if(fields_.begin(), fields_.end(), [&](const Field& field) {
    return morv_core::iequals(field.first, name);
  });
  if (first == fields_.end()) {
    add(std::move(name), std::move(value));
    return;
  }
  // Kept as an index because `remove` invalidates iterators. It stays correct since no matching
  // field lies before the first: setting "a" in [X, A, B, a] gives index 1, removal leaves [X, B],
  // and the result is [X, a, B].
  const auto index = first - fields_.begin();
  // Must run before `name` is moved into the new field.
  remove(name);
  fields_.emplace(fields_.begin() + index, std::move(name), std::move(value));
}

std::size_t Headers::remove(std::string_view name) {
  return std::erase_if(fields_,
                       [&](const Field& field) { return morv_core::iequals(field.first, name); });
}

std::optional<std::string> Headers::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (morv_core::iequals(key, name)) {
      return value;
    }
  }
  return std::nullopt;
}

std::vector<std::string> Headers::get_all(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : fields_) {
    if (morv_core::iequals(key, name)) {
      values.push_back(value);
    }
  }
  return values;
}

bool Headers::contains(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const Field& field) { return morv_core::iequals(field.first, name); });
}

std::map<std::string, std::string> Headers::to_map() const {
  std::map<std::string, std::string> out;
  for (const auto& [key, value] : fields_) {
    // The first occurrence creates the entry and later ones extend it, so "Accept: x" followed by
    // "accept: y" becomes "accept" with "x, y". Values keep list order, while the names come out
    // sorted.
    auto [it, inserted] = out.try_emplace(morv_core::ascii_lower(key), value);
    if (!inserted) {
      it->second += ", " + value;
    }
  }
  return out;
}

}  // namespace platform::http
