// Regular expressions with Python `re` syntax and semantics, over PCRE2.
//
// Patterns are UTF-8 with Unicode classes (`\d`, `\w` and case folding are
// Unicode-aware, as in Python 3). Named groups (`(?P<name>...)`), look-behind
// and inline flags (`(?i)`) work as in Python. Empty matches follow Python 3.7+:
// an empty match may follow a non-empty one directly (`sub("x*", "-", "abxd")`
// gives "-a-b--d-").
//
//   Regex word(R"((?P<key>\w+)=(\d+))");
//   if (auto m = word.search("a=1")) { m->group("key"); m->group(2); m->span(); }
//   word.sub("a=1", R"(\g<key>:\2)");   // "a:1"
//
// A `Regex` is immutable after construction and may be shared across threads;
// each call allocates its own match data. An invalid pattern raises ValueError
// with PCRE2's message and the offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/errors.hpp"

namespace morv_core {

enum class RegexFlags : unsigned {
  kNone = 0,
  kIgnoreCase = 1u << 0,
  kMultiline = 1u << 1,
  kDotAll = 1u << 2,
  // Python's re.VERBOSE: whitespace and # comments in the pattern are ignored.
  kVerbose = 1u << 3,
};

constexpr RegexFlags operator|(RegexFlags a, RegexFlags b) {
  return static_cast<RegexFlags>(static_cast<unsigned>(a) | static_cast<unsigned>(b));
}
constexpr bool has_flag(RegexFlags set, RegexFlags flag) {
  return (static_cast<unsigned>(set) & static_cast<unsigned>(flag)) != 0;
}

// Python-style names, so call sites read like the `re` module.
inline constexpr RegexFlags IGNORECASE = RegexFlags::kIgnoreCase;
inline constexpr RegexFlags MULTILINE = RegexFlags::kMultiline;
inline constexpr RegexFlags DOTALL = RegexFlags::kDotAll;
inline constexpr RegexFlags VERBOSE = RegexFlags::kVerbose;

// One match: the text of each group (absent when the group did not take part)
// and byte offsets into the subject.
class RegexMatch {
 public:
  using Span = std::pair<std::size_t, std::size_t>;

  // Group 0 is the whole match. Unknown index or name: IndexError.
  const std::optional<std::string>& group_opt(std::size_t index) const;
  const std::optional<std::string>& group_opt(std::string_view name) const;
  // The group's text, "" when it did not take part.
  std::string group(std::size_t index = 0) const;
  std::string group(std::string_view name) const;
  // Span of the group, (npos, npos) when it did not take part (Python: (-1, -1)).
  Span span(std::size_t index = 0) const;
  Span span(std::string_view name) const;
  std::size_t start(std::size_t index = 0) const { return span(index).first; }
  std::size_t end(std::size_t index = 0) const { return span(index).second; }
  // Groups 1..n, as Python's `groups()`.
  std::vector<std::optional<std::string>> groups() const;
  // Named groups that took part, as Python's `groupdict()` (absent ones: nullopt).
  std::map<std::string, std::optional<std::string>> groupdict() const;
  std::size_t group_count() const { return groups_.size() - 1; }

  // Expands a replacement template (\1, \g<1>, \g<name>, \n, \t, \\ ...) with
  // this match's groups, as Python's `Match.expand`.
  std::string expand(std::string_view replacement) const;

 private:
  friend class Regex;
  std::size_t index_of(std::string_view name) const;

  std::vector<std::optional<std::string>> groups_;
  std::vector<Span> spans_;
  std::shared_ptr<const std::map<std::string, std::size_t, std::less<>>> names_;
};

// A match that reached its step limit: neither a match nor a proven miss.
class RegexLimitError : public RuntimeError {
 public:
  using RuntimeError::RuntimeError;
};

class Regex {
 public:
  explicit Regex(std::string_view pattern, RegexFlags flags = RegexFlags::kNone);

  // First match at or after `pos`.
  std::optional<RegexMatch> search(std::string_view text, std::size_t pos = 0) const;
  // Match that starts exactly at `pos` (Python's `re.match`).
  std::optional<RegexMatch> match(std::string_view text, std::size_t pos = 0) const;
  // Match that covers the whole text.
  std::optional<RegexMatch> fullmatch(std::string_view text) const;
  // True when `search` would find a match.
  bool contains(std::string_view text) const { return search(text).has_value(); }
  // `contains` for text from outside: gives up with `RegexLimitError` after
  // about `match_limit` matching steps instead of running for as long as a
  // backtracking pattern takes on a long subject.
  bool contains_within(std::string_view text, std::uint32_t match_limit) const;

  // Every non-overlapping match, left to right.
  std::vector<RegexMatch> finditer(std::string_view text) const;
  // Python's `findall` for patterns with no or one group: the whole matches,
  // or group 1 of each. With several groups it gives the whole matches; use
  // `finditer` to read each group.
  std::vector<std::string> find_all(std::string_view text) const;

  // Python's `sub`: `count` 0 replaces every match.
  std::string sub(std::string_view text, std::string_view replacement, std::size_t count = 0) const;
  std::string sub(std::string_view text, const std::function<std::string(const RegexMatch&)>& fn,
                  std::size_t count = 0) const;
  // Python's `split`: groups of the pattern are included in the result ("" for
  // a group that did not take part); `maxsplit` 0 means no limit.
  std::vector<std::string> split(std::string_view text, std::size_t maxsplit = 0) const;

  const std::string& pattern() const noexcept;
  std::size_t group_count() const noexcept;

 private:
  struct Compiled;
  std::optional<RegexMatch> run(std::string_view text, std::size_t pos, unsigned options,
                                std::uint32_t match_limit = 0) const;
  template <typename Visit>
  void for_each_match(std::string_view text, std::size_t limit, Visit&& visit) const;

  std::shared_ptr<const Compiled> compiled_;
};

// Python's `re.escape`.
std::string regex_escape(std::string_view text);

}  // namespace morv_core
