// The scanner against the full parser: every text it accepts, the full
// parser accepts as an object with the same members, in the same order, with
// the same decoded strings; no text makes it read outside the text. A string
// reported in place is the text between its quotes, and only one without an
// escape is. The text read where it lies, ended by the LF or CR of an SSE
// line or by a NUL with nothing readable past it, is read as the string is.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/json_scanner.hpp"

namespace {

// Each member's key, value as written and decoded text.
using Scanned = std::vector<std::array<std::string, 3>>;

// What the scanner reports of `text`; none when it declines.
std::optional<Scanned> scan_raw(std::string_view text) {
  platform::JsonScanner scanner;
  Scanned members;
  const bool accepted =
      scanner.scan_object(text, [&](std::string_view key, const platform::ScannedValue& value) {
        members.push_back({std::string(key), std::string(value.raw), std::string(value.text)});
      });
  return accepted ? std::optional<Scanned>(std::move(members)) : std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  {
    // Exactly the text and its line end: a read past them is reported.
    const auto line = std::make_unique<char[]>(size + 1);
    std::copy(text.begin(), text.end(), line.get());
    line[size] = "\n\r"[size % 3];  // an LF, a CR or the NUL after them
    if (scan_raw(std::string_view(line.get(), size)) != scan_raw(text)) {
      std::abort();  // read otherwise in place than as a string
    }
  }
  platform::JsonScanner scanner;
  std::vector<std::pair<std::string, morv_core::Json>> members;
  const bool accepted =
      scanner.scan_object(text, [&](std::string_view key, const platform::ScannedValue& value) {
        morv_core::Json read = morv_core::parse_json(value.raw);
        if (value.kind == platform::ScannedValue::Kind::kString && read != value.text) {
          std::abort();  // decoded otherwise than the full parser decodes it
        }
        if (value.kind == platform::ScannedValue::Kind::kString) {
          const bool escaped = value.raw.find('\\') != std::string_view::npos;
          if (value.text_in_place() == escaped ||
              (!escaped && value.text != value.raw.substr(1, value.raw.size() - 2))) {
            std::abort();  // in place otherwise than where the text lies
          }
        }
        members.emplace_back(std::string(key), std::move(read));
      });
  if (!accepted) {
    return 0;
  }
  morv_core::Json whole;
  try {
    whole = morv_core::parse_json(text);
  } catch (const std::exception&) {
    std::abort();  // accepted what the full parser refuses
  }
  if (!whole.is_object()) {
    std::abort();
  }
  // The tree keeps the last of repeated members, at the place of the first.
  morv_core::Json expected = morv_core::Json::object();
  for (auto& [key, value] : members) {
    expected[key] = std::move(value);
  }
  if (expected != whole || expected.dump() != whole.dump()) {
    std::abort();
  }
  return 0;
}
