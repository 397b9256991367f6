// Base64 from outside: the strict reader accepts only what it can give back,
// the lenient one never fails other than by raising, and anything encoded
// decodes to itself either way.
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "morv_core/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (const auto strict = morv_core::base64_decode_strict(input)) {
    if (input.size() % 4 != 0)
      std::abort();
    if (morv_core::base64_decode_strict(morv_core::base64_encode(*strict)) != strict)
      std::abort();
  }
  try {
    (void)morv_core::base64_decode(input);
  } catch (const std::exception&) {
  }

  const std::string encoded = morv_core::base64_encode(input);
  if (morv_core::base64_decode_strict(encoded) != std::string(input))
    std::abort();
  if (morv_core::base64_decode(encoded) != input)
    std::abort();
  return 0;
}
