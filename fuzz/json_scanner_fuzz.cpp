// The scanner against the full parser: every text it accepts, the full
// parser accepts as an object with the same members, in the same order, with
// the same decoded strings; no text makes it read outside the text. A string
// reported in place is the text between its quotes, and only one without an
// escape is.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/json_scanner.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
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
