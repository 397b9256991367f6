/*
 * Reads and validates the YAML front matter of a lone skill file, and gives the base `skill`
 * namespace, whose operations refuse until a provider form overrides them. A file's text passes
 * through one chain: `_extract_skill_name` calls `_parse_frontmatter`, which checks the encoding,
 * cuts out the block with `_extract_frontmatter`, loads it with yaml-cpp and turns the tree into
 * JSON. Since yaml-cpp hands scalars over as text, the `skill_file` helpers decide their types by
 * YAML 1.1 rules before the name is checked. The order matters: the later steps rely on valid
 * UTF-8 and on a mapping at the root. Apart from pattern tables built on first use, no state is
 * kept between calls.
 */
#include "morv_inference/lm_invoker/operations/skill_operations/skill_operations.hpp"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "morv_core/ascii.hpp"
#include "morv_core/deprecation.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/regex.hpp"
#include "morv_core/unicode_case.hpp"
#include "morv_core/utf8.hpp"
#include "morv_inference/exceptions/exceptions.hpp"
#include "morv_inference/lm_invoker/lm_invoker.hpp"
#include "morv_inference/lm_invoker/operations/skill_operations/version_operations/version_operations.hpp"

namespace morv_inference::lm_invoker::operations {

namespace skill_file {

using morv_core::Json;

// Front matter is a few lines; these bounds only stop aliases that expand
// into an exponential tree ("billion laughs") and runaway nesting.
constexpr std::size_t kMaxNodes = 100'000;
// The root is at depth 0 and the test is `depth > kMaxDepth`, so a node at depth 64 still loads
// and one at 65 is refused. The limit also bounds the recursion of `to_json`.
constexpr int kMaxDepth = 64;

// A YAML construct that a plain-data load refuses; reported like a syntax
// error.
class YamlConstructError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The first invalid UTF-8 sequence, described as Python's decoder does.
std::optional<std::string> utf8_fault(std::string_view data) {
  std::size_t pos = 0;
  while (pos < data.size()) {
    auto decoded = morv_core::decode_utf8(data, pos);
    if (decoded.valid) {
      pos += decoded.length;
      continue;
    }
    const auto byte = static_cast<unsigned char>(data[pos]);
    // The lead byte announces the sequence length. For E2 82 at the end of the text it gives 3,
    // which runs past the end; 82 is a proper continuation byte, so the reason becomes "unexpected
    // end of data". With E2 41 the check of the rest fails and the reason stays "invalid
    // continuation byte".
    std::size_t expected = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    const char* reason = "invalid continuation byte";
    // 80 to BF are continuation bytes, C0 and C1 could only begin overlong forms, and above F4
    // lies nothing that Unicode can encode, so none of these may start a sequence.
    if (byte < 0xC2 || byte > 0xF4) {
      reason = "invalid start byte";
    } else if (pos + expected > data.size()) {
      bool prefix_ok = true;
      for (std::size_t i = pos + 1; i < data.size(); ++i) {
        prefix_ok = prefix_ok && (static_cast<unsigned char>(data[i]) & 0xC0) == 0x80;
      }
      if (prefix_ok) {
        reason = "unexpected end of data";
      }
    }
    char text[160];
    std::snprintf(text, sizeof text, "'utf-8' codec can't decode byte 0x%02x in position %zu: %s",
                  byte, pos, reason);
    return std::string(text);
  }
  return std::nullopt;
}

// The patterns that give an untagged scalar its type. An empty scalar matches `null` through that
// pattern's last, empty alternative. A float needs a dot, so "1e5" stays text, and "08" stays text
// too because 8 is no octal digit and a decimal may not begin with 0.
struct Resolvers {
  morv_core::Regex boolean{
      "^(?:yes|Yes|YES|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|"
      "off|Off|OFF)$"};
  morv_core::Regex null{"^(?:~|null|Null|NULL|)$"};
  morv_core::Regex integer{
      "^(?:[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+)$"};
  morv_core::Regex floating{
      "^(?:[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9_]+(?:[eE][-+][0-9]+)?|"
      "[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN))$"};
  morv_core::Regex date{"^([0-9]{4})-([0-9]{2})-([0-9]{2})$"};
};

const Resolvers& resolvers() {
  // Compiled once, on the first call; initialization of a local static is thread-safe, and the
  // table is read-only afterwards.
  static const Resolvers kResolvers;
  return kResolvers;
}

std::string without_underscores(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c != '_') {
      out += c;
    }
  }
  return out;
}

// Expects text that the integer pattern has matched. The sign comes off first so that the prefix
// tests see the digits: "-0x1F" becomes "0x1F", then "1F" in base 16, and gives -31. "010" has a
// leading zero and is read as octal 8, while a single "0" stays decimal.
Json resolve_integer(std::string_view text) {
  std::string digits = without_underscores(text);
  bool negative = false;
  if (!digits.empty() && (digits[0] == '-' || digits[0] == '+')) {
    negative = digits[0] == '-';
    digits.erase(0, 1);
  }
  int base = 10;
  if (digits.starts_with("0b")) {
    base = 2;
    digits.erase(0, 2);
  } else if (digits.starts_with("0x")) {
    base = 16;
    digits.erase(0, 2);
  } else if (digits.size() > 1 && digits[0] == '0') {
    base = 8;
  }
  // `strtoull` sets `errno` on overflow but does not clear it on success, so an old value would
  // make a good number look out of range.
  errno = 0;
  char* end = nullptr;
  const unsigned long long magnitude = std::strtoull(digits.c_str(), &end, base);
  // The bound is the largest signed 64-bit value, so both the cast and the negation below stay in
  // range. The smallest signed value has a magnitude one greater and therefore takes the text
  // path.
  if (errno == 0 && end != nullptr && *end == '\0' && magnitude <= 0x7fffffffffffffffULL) {
    const auto value = static_cast<long long>(magnitude);
    return negative ? Json(-value) : Json(value);
  }
  // Beyond 64 bits: the decimal digits, which is all a name reads of it.
  return Json((negative ? "-" : "") + digits);
}

Json resolve_date(const morv_core::RegexMatch& match) {
  const int month = std::stoi(match.group(2));
  const int day = std::stoi(match.group(3));
  const int year = std::stoi(match.group(1));
  if (month < 1 || month > 12) {
    throw morv_core::ValueError("month must be in 1..12");
  }
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024 is a leap year, so February ends on the 29th; 1900 divides by 100 but not by 400, so
  // there it ends on the 28th.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int last = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > last) {
    throw morv_core::ValueError("day is out of range for month");
  }
  // Held as its text: JSON has no date, and a date's text form is this.
  return Json(match.group(0));
}

// An untagged plain scalar, resolved as YAML 1.1's plain-data loader does.
Json resolve_plain(const std::string& text) {
  const auto& r = resolvers();
  // Tested first, so empty text ends here and the later `text[0]` always has a character to read.
  if (r.null.fullmatch(text)) {
    return Json(nullptr);
  }
  if (r.boolean.fullmatch(text)) {
    // The first letter settles yes/no and true/false, but "on" and "off" share theirs, so the
    // three spellings of "on" are compared whole.
    const char first = text[0];
    return Json(first == 'y' || first == 'Y' || first == 't' || first == 'T' || text == "on" ||
                text == "On" || text == "ON");
  }
  if (r.integer.fullmatch(text)) {
    return resolve_integer(text);
  }
  if (r.floating.fullmatch(text)) {
    // Lower-casing folds the three spellings of infinity and of not-a-number into one each, and
    // `strtod` would stop at an underscore: "1_0.5" has to become "10.5" first.
    std::string value = morv_core::ascii_lower(without_underscores(text));
    if (value.ends_with(".inf")) {
      const double inf = std::numeric_limits<double>::infinity();
      return Json(value[0] == '-' ? -inf : inf);
    }
    if (value == ".nan") {
      return Json(std::numeric_limits<double>::quiet_NaN());
    }
    return Json(std::strtod(value.c_str(), nullptr));
  }
  if (auto match = r.date.fullmatch(text)) {
    return resolve_date(*match);
  }
  return Json(text);
}

constexpr std::string_view kCoreTag = "tag:yaml.org,2002:";

// Converts one node and, by recursion, all below it. `budget` is shared by the whole walk and
// drops by one per visit, so a node reached through several aliases is charged each time, and
// mapping keys count as well as values.
Json to_json(const YAML::Node& node, int depth, std::size_t& budget) {
  if (depth > kMaxDepth || budget == 0) {
    throw YamlConstructError("front matter nests too deeply or holds too many nodes");
  }
  --budget;
  const std::string& tag = node.Tag();
  // yaml-cpp marks a plain scalar with "?" and a quoted one with "!". Both count as untagged here,
  // but the scalar case tells them apart: 123 becomes a number, while "123" in quotes stays text.
  const bool untagged = tag.empty() || tag == "?" || tag == "!";
  auto refuse = [&tag]() {
    return YamlConstructError("could not determine a constructor for the tag " +
                              morv_core::py_repr_str(tag));
  };
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      if (!untagged && tag != std::string(kCoreTag) + "null") {
        throw refuse();
      }
      return Json(nullptr);
    case YAML::NodeType::Scalar: {
      const std::string& text = node.Scalar();
      if (tag == "!" || tag == std::string(kCoreTag) + "str") {
        return Json(text);
      }
      if (tag.empty() || tag == "?") {
        return resolve_plain(text);
      }
      // These tags lead to the same resolver as a plain scalar, so the form of the text picks the
      // type: `!!int "5"` gives the number 5 despite its quotes.
      for (std::string_view kind : {"int", "float", "bool", "null", "timestamp"}) {
        if (tag == std::string(kCoreTag) + std::string(kind)) {
          return resolve_plain(text);
        }
      }
      throw refuse();
    }
    case YAML::NodeType::Sequence: {
      if (!untagged && tag != std::string(kCoreTag) + "seq") {
        throw refuse();
      }
      Json items = Json::array();
      for (const auto& item : node) {
        items.push_back(to_json(item, depth + 1, budget));
      }
      return items;
    }
    case YAML::NodeType::Map: {
      if (!untagged && tag != std::string(kCoreTag) + "map") {
        throw refuse();
      }
      Json mapping = Json::object();
      for (const auto& entry : node) {
        const Json key = to_json(entry.first, depth + 1, budget);
        // Lists and mappings cannot serve as keys; the other kinds have a text form to store them
        // under.
        if (key.is_object() || key.is_array()) {
          throw YamlConstructError("found unhashable key while constructing a mapping");
        }
        // JSON keys are strings, so a key of another type is stored under its text. Two keys with
        // the same text, such as 1 and "1", fall together and the later value wins.
        mapping[key.is_string() ? key.get<std::string>() : morv_core::py_str(key)] =
            to_json(entry.second, depth + 1, budget);
      }
      return mapping;
    }
  }
  return Json(nullptr);
}

// YAML counts a lone carriage return as a line break, and the block's last
// line keeps the one before the closing line; yaml-cpp reads only CRLF and LF
// as breaks, so a lone one gets its line feed.
std::string with_crlf_breaks(std::string_view block) {
  // "a\rb" becomes "a\r\nb", while an existing "\r\n" passes unchanged. A carriage return at the
  // very end has no next character, hence the length test before `block[i + 1]`.
  std::string out;
  out.reserve(block.size() + 1);
  for (std::size_t i = 0; i < block.size(); ++i) {
    out += block[i];
    if (block[i] == '\r' && (i + 1 == block.size() || block[i + 1] != '\n')) {
      out += '\n';
    }
  }
  return out;
}

// Empty text counts as blank, and so does text made only of Unicode spaces.
bool is_blank(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto decoded = morv_core::decode_utf8(text, pos);
    if (!decoded.valid || !morv_core::is_unicode_space(decoded.code_point)) {
      return false;
    }
    pos += decoded.length;
  }
  return true;
}

const morv_core::Regex& name_pattern() {
  static const morv_core::Regex kPattern(SKILL_NAME_PATTERN);
  return kPattern;
}

// Must be called from inside a catch block: `std::throw_with_nested` attaches the exception being
// handled at that moment, and outside a handler there would be no cause to attach.
[[noreturn]] void fail_with_cause(const std::string& class_name, const std::string& description) {
  std::throw_with_nested(exceptions::SkillOperationError(
      {.message = std::string(INVALID_SKILL_FORMAT_MSG) + ": " + description,
       .class_name = class_name}));
}

}  // namespace skill_file

namespace {

constexpr morv_core::Deprecation kListSkillDeprecation{"0.6.0", "0.7.0",
                                                       "Use `skill.list()` instead."};
constexpr morv_core::Deprecation kUpdateDeprecation{
    "0.6.0", "0.7.0", "Use `skill.version.create(skill_id, file, **kwargs)` instead."};
constexpr morv_core::Deprecation kListVersionsDeprecation{
    "0.6.0", "0.7.0", "Use `skill.version.list(skill_id)` instead."};

}  // namespace

// Each operation is a coroutine so that, like a provider call, it fails when
// awaited rather than when called.
boost::asio::awaitable<schema::Skill> SkillOperations::create(schema::attachment::Attachment,
                                                              std::optional<std::string>,
                                                              morv_core::Json) {
  // The `co_return` after the raise makes this function a coroutine. Without it the error would
  // leave at the call instead of at the await.
  raise_unsupported("`skill.create()`");
  co_return schema::Skill{};
}

boost::asio::awaitable<std::vector<schema::Skill>> SkillOperations::list() {
  raise_unsupported("`skill.list()`");
  co_return std::vector<schema::Skill>{};
}

boost::asio::awaitable<std::vector<schema::Skill>> SkillOperations::list_skill() {
  // `class_name()` and `list()` are both virtual, so a provider form that inherits this method
  // gets its own name in the warning and its own listing.
  morv_core::warn_deprecated(class_name() + ".list_skill", kListSkillDeprecation);
  co_return co_await list();
}

boost::asio::awaitable<schema::Skill> SkillOperations::retrieve(std::string) {
  raise_unsupported("`skill.retrieve()`");
  co_return schema::Skill{};
}

boost::asio::awaitable<void> SkillOperations::delete_(std::string) {
  raise_unsupported("`skill.delete()`");
  co_return;
}

boost::asio::awaitable<schema::Skill> SkillOperations::update(std::string,
                                                              schema::attachment::Attachment,
                                                              morv_core::Json) {
  // Warns before raising, so the caller learns of the replacement even though the operation itself
  // is refused.
  _warn_update_deprecated();
  raise_unsupported("`skill.update()`");
  co_return schema::Skill{};
}

boost::asio::awaitable<std::vector<schema::Skill>> SkillOperations::list_versions(std::string) {
  _warn_list_versions_deprecated();
  raise_unsupported("`skill.list_versions()`");
  co_return std::vector<schema::Skill>{};
}

void SkillOperations::_warn_update_deprecated() const {
  morv_core::warn_deprecated(class_name() + ".update", kUpdateDeprecation);
}

void SkillOperations::_warn_list_versions_deprecated() const {
  morv_core::warn_deprecated(class_name() + ".list_versions", kListVersionsDeprecation);
}

VersionOperations& SkillOperations::version() {
  // A plain function, unlike the operations above, so the error is raised on access and not at an
  // await.
  raise_unsupported("`skill.version`");
}

// For "---\nname: a\n---\n# Doc" the search starts at offset 4, finds the closing delimiter at 11
// and returns the 7 characters "name: a". The opening line must end in a bare line feed. The
// closing match looks only at the start of a line, so any later line that begins with "---" ends
// the block.
std::optional<std::string> SkillOperations::_extract_frontmatter(std::string_view text) {
  const std::string opening = std::string(FRONTMATTER_DELIMITER) + "\n";
  if (!text.starts_with(opening)) {
    return std::nullopt;
  }
  // The search starts after the opening line's own line feed, so a delimiter
  // right after the opening line does not close an empty block.
  const std::string closing = "\n" + std::string(FRONTMATTER_DELIMITER);
  const std::size_t end = text.find(closing, opening.size());
  if (end == std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(text.substr(opening.size(), end - opening.size()));
}

morv_core::Json SkillOperations::_parse_frontmatter(std::string_view data) const {
  // The whole file is checked, not just the block, so the reported position counts from the start
  // of the file.
  if (auto fault = skill_file::utf8_fault(data)) {
    try {
      // Thrown and caught at once so that `fail_with_cause` has a current exception to nest.
      throw morv_core::UnicodeDecodeError(*fault);
    } catch (const morv_core::UnicodeDecodeError&) {
      skill_file::fail_with_cause(class_name(), *fault);
    }
  }
  auto block = _extract_frontmatter(data);
  if (!block) {
    throw exceptions::SkillOperationError(
        {.message = std::string(INVALID_SKILL_FORMAT_MSG), .class_name = class_name()});
  }
  morv_core::Json parsed;
  try {
    YAML::Node root = YAML::Load(skill_file::with_crlf_breaks(*block));
    // A fresh budget for each call; the walk uses it up by reference.
    std::size_t budget = skill_file::kMaxNodes;
    parsed = skill_file::to_json(root, 0, budget);
  } catch (const YAML::Exception& error) {
    skill_file::fail_with_cause(class_name(), error.what());
  } catch (const skill_file::YamlConstructError& error) {
    skill_file::fail_with_cause(class_name(), error.what());
  }
  // A list, a single scalar or an empty block, which loads as null, parses without error but has
  // no fields to look up. There is no underlying exception here, so the plain message goes out
  // without a cause.
  if (!parsed.is_object()) {
    throw exceptions::SkillOperationError(
        {.message = std::string(INVALID_SKILL_FORMAT_MSG), .class_name = class_name()});
  }
  return parsed;
}

std::string SkillOperations::_extract_skill_name(std::string_view data) const {
  const morv_core::Json frontmatter = _parse_frontmatter(data);
  const auto found = frontmatter.find(NAME_FIELD);
  // A missing field becomes null and so shares the refusal of an explicit null.
  const morv_core::Json value = found == frontmatter.end() ? morv_core::Json() : *found;
  if (value.is_null() || (value.is_string() && skill_file::is_blank(value.get<std::string>()))) {
    throw exceptions::SkillOperationError(
        {.message = std::string(INVALID_SKILL_FORMAT_MSG), .class_name = class_name()});
  }
  // Not refused for its type: an unquoted number or date names a skill by
  // its text, as a YAML loader's plain data prints.
  std::string name = value.is_string() ? value.get<std::string>() : morv_core::py_str(value);
  // The pattern sees the resolved value, not the source text: an unquoted 007 is octal 7 and names
  // the skill "7", while 1.5 is refused for its dot.
  if (!skill_file::name_pattern().fullmatch(name)) {
    throw exceptions::SkillOperationError(
        {.message = "Invalid skill name " + morv_core::py_repr_str(name) + ".",
         .class_name = class_name()});
  }
  return name;
}

}  // namespace morv_inference::lm_invoker::operations
