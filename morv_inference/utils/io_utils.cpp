/*
 * Decides whether a text is encoded media by decoding it strictly, sniffing the MIME type of the
 * result and matching that type against wildcard patterns. Apart from cancellation, which is
 * rethrown, a failure while decoding or checking ends in the original text. The matcher walks name
 * and pattern side by side and hands bracket expressions to a helper, which lowercases only the
 * pattern, so its caller must pass a character already in lower case.
 */
#include "morv_inference/utils/io_utils.hpp"

#include <cctype>
#include <exception>

#include "morv_core/ascii.hpp"
#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/logger_manager.hpp"
#include "morv_inference/schema/attachment/file_type.hpp"

namespace morv_inference::utils {

// Built on first use, so a table is ready whenever it is read.
namespace {

const std::vector<std::string>& default_base64_allowed_mimetypes_table() {
  static const std::vector<std::string> table = {"image/*", "audio/*", "video/*"};
  return table;
}

}  // namespace

constinit const morv_core::StaticTable<std::vector<std::string>> DEFAULT_BASE64_ALLOWED_MIMETYPES{
    &default_base64_allowed_mimetypes_table};

namespace {

const morv_core::Logger& logger() {
  static const morv_core::Logger instance =
      morv_core::LoggerManager().get_logger("morv_inference.utils.io_utils");
  return instance;
}

// Matches one bracket expression at `pattern[0] == '['` against `c`. Returns
// the length of the expression, or 0 when it is unterminated (then "[" is a
// literal character, as in Python's fnmatch).
std::size_t match_bracket(std::string_view pattern, char c, bool& matched) {
  std::size_t i = 1;
  const bool negated = i < pattern.size() && pattern[i] == '!';
  if (negated) {
    ++i;
  }
  // A "]" in the first position is a member, not the end, so "[]a]" matches "]" or "a".
  const std::size_t first = i;
  bool hit = false;
  while (i < pattern.size() && (pattern[i] != ']' || i == first)) {
    // A range needs a character other than "]" after the "-". "[a-z]" is a range, while "[a-]"
    // lists "a" and "-" singly.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      hit = hit || (morv_core::ascii_lower(pattern[i]) <= c &&
                    c <= morv_core::ascii_lower(pattern[i + 2]));
      i += 3;
    } else {
      hit = hit || morv_core::ascii_lower(pattern[i]) == c;
      ++i;
    }
  }
  if (i >= pattern.size()) {
    return 0;
  }
  // For "[!t]" against "t", `hit` and `negated` are both true, so there is no match. The returned
  // length counts the closing bracket.
  matched = hit != negated;
  return i + 1;
}

}  // namespace

bool wildcard_match(std::string_view name, std::string_view pattern) {
  // Iterative matching with one backtrack point for the last "*".
  std::size_t n = 0;
  std::size_t p = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_name = 0;
  while (n < name.size()) {
    const char c = morv_core::ascii_lower(name[n]);
    if (p < pattern.size()) {
      if (pattern[p] == '*') {
        // The star first matches nothing. Overwriting an earlier star loses no match, since that
        // one took the shortest run that worked.
        star = p++;
        star_name = n;
        continue;
      }
      if (pattern[p] == '?') {
        ++p;
        ++n;
        continue;
      }
      if (pattern[p] == '[') {
        bool matched = false;
        if (const std::size_t length = match_bracket(pattern.substr(p), c, matched); length > 0) {
          if (matched) {
            p += length;
            ++n;
            continue;
          }
        } else if (c == '[') {
          ++p;
          ++n;
          continue;
        }
      } else if (morv_core::ascii_lower(pattern[p]) == c) {
        ++p;
        ++n;
        continue;
      }
    }
    if (star == std::string_view::npos) {
      return false;
    }
    // Lets the last star take one more character and retries the pattern after it. With "abc" and
    // "*c", the star grows over "a" and "b" before "c" matches.
    p = star + 1;
    n = ++star_name;
  }
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

Base64Value base64_to_bytes(std::string_view value,
                            const std::optional<std::vector<std::string>>& allowed_mimetypes) {
  try {
    std::optional<std::string> decoded = morv_core::base64_decode_strict(value);
    if (!decoded) {
      // Caught by the first handler below, so a failed decode is logged at debug level.
      throw morv_core::ValueError("invalid base64");
    }
    if (!allowed_mimetypes) {
      return MediaBytes{std::move(*decoded)};
    }
    const std::string mime_type = schema::attachment::sniff_mime_type(*decoded);
    // Needed because an empty type would otherwise match a pattern such as "*".
    if (mime_type.empty()) {
      return std::string(value);
    }
    // An empty list accepts nothing, unlike nullopt, which skips the check.
    for (const std::string& pattern : *allowed_mimetypes) {
      if (wildcard_match(mime_type, pattern)) {
        return MediaBytes{std::move(*decoded)};
      }
    }
    return std::string(value);
  } catch (const morv_core::ValueError&) {
    logger().debug("Value is not valid base64, returning original string.");
    return std::string(value);
  } catch (const std::exception& error) {
    // Swallowing a cancellation here would turn a cancelled call into an ordinary result.
    if (morv_core::is_cancellation(std::current_exception())) {
      throw;
    }
    logger().error("Unexpected error while decoding base64: %s", error.what());
    return std::string(value);
  }
}

Base64Value base64_json_to_bytes(const morv_core::Json& value,
                                 const std::optional<std::vector<std::string>>& allowed_mimetypes) {
  if (!value.is_string()) {
    throw morv_core::ValueError("Input must be a string.");
  }
  return base64_to_bytes(std::string_view(value.get_ref<const std::string&>()), allowed_mimetypes);
}

}  // namespace morv_inference::utils
