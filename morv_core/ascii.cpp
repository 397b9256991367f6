/*
 * Folds or compares whole strings through the header's per-character overloads, so a result keeps
 * its input's length.
 */
#include "morv_core/ascii.hpp"

#include <algorithm>

namespace morv_core {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  // The lambda picks the char overload; the bare overloaded name could not be deduced as a
  // template argument.
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_lower(c); });
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return ascii_upper(c); });
  return out;
}

bool iequals(std::string_view a, std::string_view b) noexcept {
  // Sizes go first: this std::equal takes no end for b and would read past a shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace morv_core
