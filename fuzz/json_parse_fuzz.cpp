// JSON from outside: `parse_json` builds what nlohmann's own reader builds
// (a repeated member name keeps its first place and takes the last value),
// and refuses what it refuses, only with the library's own errors.
#include <cstdlib>
#include <string_view>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  morv_core::Json parsed;
  bool refused = false;
  try {
    parsed = morv_core::parse_json(text);
  } catch (const morv_core::RecursionError&) {
    return 0;  // refused before any parse, deeper than the reference is asked
  } catch (const morv_core::JSONDecodeError&) {
    refused = true;
  }
  // The reference stops at a NUL and reads what comes before it.
  if (text.find('\0') != std::string_view::npos) {
    return 0;
  }
  morv_core::Json reference;
  try {
    reference = morv_core::Json::parse(text);
  } catch (const morv_core::Json::exception&) {
    if (!refused)
      std::abort();
    return 0;
  }
  if (refused || parsed.dump() != reference.dump())
    std::abort();
  return 0;
}
