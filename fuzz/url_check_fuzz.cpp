// The URL safety check takes any text without throwing, and allowing loopback
// only ever widens what it accepts.
#include <cstdlib>
#include <span>
#include <string_view>

#include "morv_core/url_validation.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url(reinterpret_cast<const char*>(data), size);
  const morv_core::UrlPolicy loopback{.allow_loopback = true};

  const bool strict = morv_core::is_valid_url(url);
  if (strict != morv_core::is_valid_url(url, morv_core::UrlPolicy{}))
    std::abort();
  if (strict && !morv_core::is_valid_url(url, loopback))
    std::abort();

  const std::span<const unsigned char> address(data, size);
  if (morv_core::is_allowed_address(address, {}) &&
      !morv_core::is_allowed_address(address, loopback)) {
    std::abort();
  }
  return 0;
}
