/*
 * Adapts PCRE2 to Python's `re` rules. A constructor turns the pattern into PCRE2 spelling,
 * compiles it and reads out its group count and name table, which later calls only read. Searches
 * and matches go through `run`, which calls the matcher once and copies the resulting groups into
 * a `RegexMatch`. The operations that walk a whole text (`finditer`, `find_all`, `sub`, `split`)
 * share `for_each_match`, which calls `run` repeatedly and decides where the next attempt starts.
 * Offsets are bytes throughout, and a match keeps its own text and a share of the name table, so
 * it can outlive both the subject and the `Regex`.
 */
#include "morv_core/regex.hpp"

// Must come before the include: pcre2.h needs the width to map its generic names to the 8-bit
// functions, whose lengths and offsets count bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <string>

#include "morv_core/errors.hpp"
#include "morv_core/utf8.hpp"

namespace morv_core {
namespace {

using NameTable = std::map<std::string, std::size_t, std::less<>>;

// Plain ASCII comparisons, so the bytes of a multi-byte character, which may be negative as
// `char`, simply fail the test.
bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Rewrites the few Python escapes that PCRE2 spells differently: `\Z` (end of
// text), `\uXXXX` and `\UXXXXXXXX`.
std::string translate_pattern(std::string_view pattern) {
  std::string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    // A lone backslash at the end has nothing to pair with and is passed on for PCRE2 to reject.
    if (c != '\\' || i + 1 >= pattern.size()) {
      out.push_back(c);
      continue;
    }
    const char next = pattern[i + 1];
    const std::size_t hex_digits = next == 'u' ? 4 : next == 'U' ? 8 : 0;
    if (next == 'Z') {
      // PCRE2's own `\Z` also matches before a final newline; its `\z` matches at the very end
      // alone, as Python's `\Z` does.
      out += "\\z";
      ++i;
    } else if (hex_digits != 0 && i + 1 + hex_digits < pattern.size() && [&] {
                 for (std::size_t k = 0; k < hex_digits; ++k) {
                   if (!is_hex(pattern[i + 2 + k])) {
                     return false;
                   }
                 }
                 return true;
               }()) {
      out += "\\x{";
      out.append(pattern.substr(i + 2, hex_digits));
      out.push_back('}');
      i += 1 + hex_digits;
    } else {
      // The pair is copied as a unit so that an escaped backslash cannot start a new escape: in
      // `\\Z` the two backslashes go together and the Z stays a literal letter.
      out.push_back(c);
      out.push_back(next);
      ++i;
    }
  }
  return out;
}

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int length = pcre2_get_error_message(code, buffer, sizeof(buffer));
  // Negative when PCRE2 does not know the code or the text does not fit the buffer; otherwise it
  // is the length without the terminating zero.
  if (length < 0) {
    return "unknown PCRE2 error " + std::to_string(code);
  }
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

// How far to step over the character at `pos`. The result has to be at least 1, since
// `for_each_match` relies on it to move forward.
std::size_t code_point_length_at(std::string_view text, std::size_t pos) {
  return pos < text.size() ? decode_utf8(text, pos).length : 1;
}

}  // namespace

// Owns the PCRE2 code, hence no copying: two owners would free it twice. Copies of a `Regex` share
// one instance through `compiled_`. The destructor also runs after a failed compile, when `code`
// is still null, which `pcre2_code_free` accepts.
struct Regex::Compiled {
  Compiled() = default;
  Compiled(const Compiled&) = delete;
  Compiled& operator=(const Compiled&) = delete;
  ~Compiled() { pcre2_code_free(code); }

  std::string pattern;
  pcre2_code* code = nullptr;
  std::size_t group_count = 0;
  // Held separately so that a `RegexMatch` can share the names without keeping the compiled code
  // alive.
  std::shared_ptr<const NameTable> names;
};

Regex::Regex(std::string_view pattern, RegexFlags flags) {
  auto compiled = std::make_shared<Compiled>();
  // The caller's own spelling, which `pattern()` returns; the translated text is used for
  // compiling alone.
  compiled->pattern = std::string(pattern);
  // With PCRE2_MATCH_INVALID_UTF a subject holding broken UTF-8 is still searched, the bad bytes
  // matching nothing, instead of failing with an error. The pattern itself must be valid UTF-8, or
  // compiling fails.
  std::uint32_t options = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (has_flag(flags, RegexFlags::kIgnoreCase)) {
    options |= PCRE2_CASELESS;
  }
  if (has_flag(flags, RegexFlags::kMultiline)) {
    options |= PCRE2_MULTILINE;
  }
  if (has_flag(flags, RegexFlags::kDotAll)) {
    options |= PCRE2_DOTALL;
  }
  if (has_flag(flags, RegexFlags::kVerbose)) {
    options |= PCRE2_EXTENDED;
  }
  const std::string translated = translate_pattern(pattern);
  int error = 0;
  PCRE2_SIZE offset = 0;
  compiled->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                                 options, &error, &offset, nullptr);
  if (compiled->code == nullptr) {
    throw ValueError(pcre2_message(error) + " at position " + std::to_string(offset));
  }
  // JIT is an optimisation only; matching works without it.
  pcre2_jit_compile(compiled->code, PCRE2_JIT_COMPLETE);

  std::uint32_t capture_count = 0;
  pcre2_pattern_info(compiled->code, PCRE2_INFO_CAPTURECOUNT, &capture_count);
  compiled->group_count = capture_count;

  auto names = std::make_shared<NameTable>();
  std::uint32_t name_count = 0;
  std::uint32_t entry_size = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(compiled->code, PCRE2_INFO_NAMECOUNT, &name_count);
  pcre2_pattern_info(compiled->code, PCRE2_INFO_NAMEENTRYSIZE, &entry_size);
  pcre2_pattern_info(compiled->code, PCRE2_INFO_NAMETABLE, &table);
  for (std::uint32_t i = 0; i < name_count; ++i) {
    const PCRE2_SPTR entry = table + static_cast<std::size_t>(i) * entry_size;
    // Each entry starts with the group number in two bytes, high byte first, followed by the
    // zero-terminated name: bytes 1 and 2 give 1 * 256 + 2 = 258.
    const std::size_t number = (static_cast<std::size_t>(entry[0]) << 8) | entry[1];
    names->emplace(reinterpret_cast<const char*>(entry + 2), number);
  }
  compiled->names = std::move(names);
  // Published last, as const: JIT compiling changes the code object, so it has to be finished
  // before other threads can share it.
  compiled_ = std::move(compiled);
}

const std::string& Regex::pattern() const noexcept {
  return compiled_->pattern;
}

std::size_t Regex::group_count() const noexcept {
  return compiled_->group_count;
}

// Makes one match attempt from `pos`, with `options` passed straight to PCRE2. A miss gives
// nullopt, while a failure of the matcher throws, so callers can tell the two apart.
std::optional<RegexMatch> Regex::run(std::string_view text, std::size_t pos, unsigned options,
                                     std::uint32_t match_limit) const {
  // `pos == text.size()` is allowed, because an empty match can sit at the very end.
  if (pos > text.size()) {
    return std::nullopt;
  }
  // Sized from the pattern, so there is a slot for each group and a successful `rc` is never 0,
  // PCRE2's sign that the slots were too few.
  std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> data(
      pcre2_match_data_create_from_pattern(compiled_->code, nullptr), &pcre2_match_data_free);
  std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> context(
      nullptr, &pcre2_match_context_free);
  // With 0 the context stays null and PCRE2's built-in limits apply, so the limit error below is
  // possible for an ordinary search too.
  if (match_limit != 0) {
    context.reset(pcre2_match_context_create(nullptr));
    pcre2_set_match_limit(context.get(), match_limit);
    pcre2_set_depth_limit(context.get(), match_limit);
  }
  const int rc = pcre2_match(compiled_->code, reinterpret_cast<PCRE2_SPTR>(text.data()),
                             text.size(), pos, options, data.get(), context.get());
  if (rc == PCRE2_ERROR_NOMATCH) {
    return std::nullopt;
  }
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT) {
    throw RegexLimitError("regular expression match failed: " + pcre2_message(rc));
  }
  // Must follow the miss and limit checks, whose codes are negative as well. `RegexLimitError`
  // derives from `RuntimeError`, so a handler for the latter catches both.
  if (rc < 0) {
    throw RuntimeError("regular expression match failed: " + pcre2_message(rc));
  }
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  RegexMatch match;
  match.names_ = compiled_->names;
  const std::size_t total = compiled_->group_count + 1;
  match.groups_.reserve(total);
  match.spans_.reserve(total);
  for (std::size_t i = 0; i < total; ++i) {
    const PCRE2_SIZE begin = ovector[2 * i];
    const PCRE2_SIZE end = ovector[2 * i + 1];
    // `rc` is one more than the highest group that was set. With `(a)|(b)` on "a", rc is 2 and
    // group 2 lies beyond it; on "b", rc is 3 and group 1 is marked PCRE2_UNSET. Both tests are
    // needed.
    if (i >= static_cast<std::size_t>(rc) || begin == PCRE2_UNSET) {
      match.groups_.emplace_back(std::nullopt);
      match.spans_.emplace_back(std::string_view::npos, std::string_view::npos);
    } else {
      match.groups_.emplace_back(std::string(text.substr(begin, end - begin)));
      match.spans_.emplace_back(begin, end);
    }
  }
  return match;
}

bool Regex::contains_within(std::string_view text, std::uint32_t match_limit) const {
  // A limit of 0 is raised to 1, since `run` would take 0 to mean no limit from the caller.
  return run(text, 0, 0, match_limit == 0 ? 1 : match_limit).has_value();
}

std::optional<RegexMatch> Regex::search(std::string_view text, std::size_t pos) const {
  return run(text, pos, 0);
}

std::optional<RegexMatch> Regex::match(std::string_view text, std::size_t pos) const {
  return run(text, pos, PCRE2_ANCHORED);
}

std::optional<RegexMatch> Regex::fullmatch(std::string_view text) const {
  // The end anchor is part of the matching, so PCRE2 backtracks to reach the end: `a|ab` covers
  // all of "ab", though a plain match would stop after "a".
  return run(text, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED);
}

// Calls `visit` on each match from left to right and stops after `limit` of them, 0 meaning no
// limit. For `x*` on "abxd" the spans are (0,0), (1,1), (2,3), (3,3) and (4,4): the empty match at
// 3 directly follows the non-empty one.
template <typename Visit>
void Regex::for_each_match(std::string_view text, std::size_t limit, Visit&& visit) const {
  std::size_t pos = 0;
  std::size_t found = 0;
  bool last_was_empty = false;
  while (pos <= text.size()) {
    // After an empty match, only a non-empty match may start at the same place.
    const unsigned options = last_was_empty ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
    std::optional<RegexMatch> m = run(text, pos, options);
    if (!m) {
      // A miss in an ordinary search means nothing is left. A miss in the retry after an empty
      // match only rules out this position, so the search resumes one whole character later,
      // unless the text has ended.
      if (!last_was_empty || pos >= text.size()) {
        return;
      }
      pos += code_point_length_at(text, pos);
      last_was_empty = false;
      continue;
    }
    const auto [begin, end] = m->span();
    visit(*m);
    if (limit != 0 && ++found >= limit) {
      return;
    }
    // Without this flag an empty match would be found again at the same `pos` forever.
    last_was_empty = begin == end;
    pos = end;
  }
}

std::vector<RegexMatch> Regex::finditer(std::string_view text) const {
  std::vector<RegexMatch> matches;
  for_each_match(text, 0, [&](const RegexMatch& m) { matches.push_back(m); });
  return matches;
}

std::vector<std::string> Regex::find_all(std::string_view text) const {
  std::vector<std::string> found;
  const std::size_t index = compiled_->group_count == 1 ? 1 : 0;
  // A group 1 that took no part yields "", so the result still has one entry per match.
  for_each_match(text, 0, [&](const RegexMatch& m) { found.push_back(m.group(index)); });
  return found;
}

std::string Regex::sub(std::string_view text, std::string_view replacement,
                       std::size_t count) const {
  // The template is expanded anew for each match, so a malformed one raises only once something
  // has matched.
  return sub(
      text, [&](const RegexMatch& m) { return m.expand(replacement); }, count);
}

std::string Regex::sub(std::string_view text,
                       const std::function<std::string(const RegexMatch&)>& fn,
                       std::size_t count) const {
  std::string out;
  // End of the subject text already handled. Each match first copies the gap since then, and the
  // tail follows the loop: replacing `\d` with "-" in "a1b2" with count 1 gives "a", "-", then
  // "b2".
  std::size_t copied = 0;
  for_each_match(text, count, [&](const RegexMatch& m) {
    const auto [begin, end] = m.span();
    out.append(text.substr(copied, begin - copied));
    out += fn(m);
    copied = end;
  });
  out.append(text.substr(copied));
  return out;
}

std::vector<std::string> Regex::split(std::string_view text, std::size_t maxsplit) const {
  std::vector<std::string> pieces;
  std::size_t copied = 0;
  for_each_match(text, maxsplit, [&](const RegexMatch& m) {
    const auto [begin, end] = m.span();
    pieces.emplace_back(text.substr(copied, begin - copied));
    // Groups go between the pieces they separate: splitting "a,b" on `(,)` gives "a", ",", "b".
    // The piece after the last match is added even when empty, so "a," ends with "".
    for (std::size_t i = 1; i <= m.group_count(); ++i) {
      pieces.push_back(m.group(i));
    }
    copied = end;
  });
  pieces.emplace_back(text.substr(copied));
  return pieces;
}

// Turns a name into its group number for the overloads that take a name. `names_` is null in a
// match that `run` did not fill.
std::size_t RegexMatch::index_of(std::string_view name) const {
  if (names_) {
    if (auto it = names_->find(name); it != names_->end()) {
      return it->second;
    }
  }
  throw IndexError("no such group");
}

// The reference points into this match and is valid only as long as the match is.
const std::optional<std::string>& RegexMatch::group_opt(std::size_t index) const {
  if (index >= groups_.size()) {
    throw IndexError("no such group");
  }
  return groups_[index];
}

const std::optional<std::string>& RegexMatch::group_opt(std::string_view name) const {
  return group_opt(index_of(name));
}

std::string RegexMatch::group(std::size_t index) const {
  return group_opt(index).value_or("");
}

std::string RegexMatch::group(std::string_view name) const {
  return group(index_of(name));
}

RegexMatch::Span RegexMatch::span(std::size_t index) const {
  if (index >= spans_.size()) {
    throw IndexError("no such group");
  }
  return spans_[index];
}

RegexMatch::Span RegexMatch::span(std::string_view name) const {
  return span(index_of(name));
}

std::vector<std::optional<std::string>> RegexMatch::groups() const {
  // Relies on group 0 being present, as it is in each match that `run` returns.
  return {groups_.begin() + 1, groups_.end()};
}

std::map<std::string, std::optional<std::string>> RegexMatch::groupdict() const {
  std::map<std::string, std::optional<std::string>> out;
  if (names_) {
    for (const auto& [name, index] : *names_) {
      // Indexing without a check holds because the names and the groups come from the same
      // compiled pattern.
      out.emplace(name, groups_[index]);
    }
  }
  return out;
}

// Scans the template once, copying plain characters and resolving escapes. A group number out of
// range raises ValueError here, unlike the IndexError of `group_opt`; an unknown name raises
// IndexError.
std::string RegexMatch::expand(std::string_view replacement) const {
  std::string out;
  auto append_group = [&](std::size_t index) {
    if (index >= groups_.size()) {
      throw ValueError("invalid group reference " + std::to_string(index));
    }
    out += groups_[index].value_or("");
  };
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    const char c = replacement[i];
    if (c != '\\' || i + 1 >= replacement.size()) {
      out.push_back(c);
      continue;
    }
    const char next = replacement[++i];
    if (next == 'g') {
      const std::size_t close = replacement.find('>', i);
      // Requiring `<` right after the g also puts `close` at i + 2 or later, so the length
      // computed below cannot wrap around.
      if (i + 1 >= replacement.size() || replacement[i + 1] != '<' ||
          close == std::string_view::npos) {
        throw ValueError("missing group name in replacement");
      }
      const std::string_view name = replacement.substr(i + 2, close - i - 2);
      if (name.empty()) {
        throw ValueError("missing group name in replacement");
      }
      // A name made of digits alone is a group number, so `\g<1>2` means group 1 followed by a
      // literal "2".
      if (name.find_first_not_of("0123456789") == std::string_view::npos) {
        append_group(std::stoul(std::string(name)));
      } else {
        if (!names_ || names_->find(name) == names_->end()) {
          throw IndexError("unknown group name '" + std::string(name) + "'");
        }
        append_group(names_->find(name)->second);
      }
      // Leaves i on the `>`, which the loop's step then passes.
      i = close;
    } else if (next == '0') {
      // Octal escape: \0, \01, \012.
      unsigned value = 0;
      std::size_t digits = 0;
      // At most two more digits are taken: `\012` gives 0, 1, then 1 * 8 + 2 = 10, a newline. The
      // largest value is 63, so the result is a single ASCII byte.
      while (digits < 2 && i + 1 < replacement.size() && replacement[i + 1] >= '0' &&
             replacement[i + 1] <= '7') {
        value = value * 8 + static_cast<unsigned>(replacement[++i] - '0');
        ++digits;
      }
      append_utf8(out, value);
    } else if (next >= '1' && next <= '9') {
      std::size_t index = static_cast<std::size_t>(next - '0');
      // A second digit is always taken as part of the number, however many groups exist: `\12` is
      // group 12, and raises ValueError if the pattern has fewer.
      if (i + 1 < replacement.size() && replacement[i + 1] >= '0' && replacement[i + 1] <= '9') {
        index = index * 10 + static_cast<std::size_t>(replacement[++i] - '0');
      }
      append_group(index);
    } else {
      switch (next) {
        case 'n':
          out.push_back('\n');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'v':
          out.push_back('\v');
          break;
        case 'a':
          out.push_back('\a');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case '\\':
          out.push_back('\\');
          break;
        default:
          // Unknown ASCII letters are errors, while other characters keep their backslash: `\.`
          // comes out as `\.`.
          if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z')) {
            throw ValueError(std::string("bad escape \\") + next);
          }
          out.push_back('\\');
          out.push_back(next);
      }
    }
  }
  return out;
}

std::string regex_escape(std::string_view text) {
  // Python 3.7+ escapes only the characters that are special in a pattern.
  static constexpr std::string_view kSpecial = "()[]{}?*+-|^$\\.&~# \t\n\r\v\f";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Going byte by byte works for UTF-8 because the special characters are ASCII, which never
    // occurs inside a multi-byte character. Spaces and `#` are in the set so that escaped text
    // still matches literally under `kVerbose`.
    if (kSpecial.find(c) != std::string_view::npos) {
      out.push_back('\\');
    }
    out.push_back(c);
  }
  return out;
}

}  // namespace morv_core
