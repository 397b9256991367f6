/*
 * Turns loosely typed settings into checked C++ values, or throws an error that names the client
 * and the argument. Each JSON reader tests the type before it converts. Numbers too large for
 * their result are held to a bound instead of being rejected. The functions share no state, so
 * they can be called in any order.
 */
#include "platform/provider/client_arguments.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <utility>

namespace platform::provider {

namespace {

std::string argument_message(std::string_view owner, std::string_view name, std::string_view must) {
  return std::string(owner) + " argument '" + std::string(name) + "' must be " + std::string(must);
}

}  // namespace

std::optional<std::string> text_argument(const morv_core::Json& value, std::string_view owner,
                                         std::string_view name) {
  // Only null means no value; an empty string is returned as a string.
  if (value.is_null()) {
    return std::nullopt;
  }
  if (!value.is_string()) {
    throw morv_core::TypeError(argument_message(owner, name, "a string or None"));
  }
  return value.get<std::string>();
}

std::chrono::milliseconds seconds_argument(const morv_core::Json& value, std::string_view owner) {
  // The type test comes first, so `get<double>()` runs on numbers only. `isfinite` is needed for
  // NaN, for which `< 0` is false.
  if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < 0) {
    throw morv_core::TypeError(argument_message(owner, "timeout", "a non-negative number"));
  }
  // A timeout longer than any call is waiting without one; held to this bound
  // so that rounding it and adding it to a clock's nanoseconds cannot overflow.
  constexpr auto kLongest =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::hours(24 * 365 * 100));
  // 1.5 gives 1500, and 0.0004 gives 0.4, which rounds to 0. A huge value may become infinity
  // here; the bound below catches it before `llround`.
  const double milliseconds = value.get<double>() * 1000;
  if (milliseconds >= static_cast<double>(kLongest.count())) {
    return kLongest;
  }
  return std::chrono::milliseconds(static_cast<long long>(std::llround(milliseconds)));
}

int integer_argument(const morv_core::Json& value, std::string_view owner, std::string_view name) {
  if (!value.is_number_integer()) {
    throw morv_core::TypeError(argument_message(owner, name, "an integer"));
  }
  // Saturated rather than cut to its low bits, so that a count beyond `int`
  // (2**32 wraps to 0) never reads as a small one.
  if (value.is_number_unsigned()) {
    // Unsigned values are read apart because one above the signed 64-bit range would not fit
    // `int64_t`. 4294967296 becomes 2147483647.
    return static_cast<int>(
        std::min<std::uint64_t>(value.get<std::uint64_t>(), std::numeric_limits<int>::max()));
  }
  return static_cast<int>(std::clamp<std::int64_t>(
      value.get<std::int64_t>(), std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void read_headers_argument(const morv_core::Json& value, std::string_view owner,
                           std::string_view name, std::string_view header_kind,
                           http::Headers& headers) {
  if (value.is_null()) {
    return;
  }
  if (!value.is_object()) {
    throw morv_core::TypeError(argument_message(owner, name, "a mapping"));
  }
  // Headers are set as they are read, so those before a bad entry stay on `headers` when this
  // throws.
  for (const auto& [header, text] : value.items()) {
    if (!text.is_string()) {
      throw morv_core::TypeError(std::string(owner) + " " + std::string(header_kind) + " '" +
                                 header + "' must be a string");
    }
    headers.set(header, text.get<std::string>());
  }
}

morv_core::TypeError unexpected_argument(std::string_view owner, std::string_view name) {
  return morv_core::TypeError(std::string(owner) +
                              ".__init__() got an unexpected keyword argument '" +
                              std::string(name) + "'");
}

void require_no_retries(int max_retries, std::string_view owner) {
  if (max_retries != 0) {
    throw morv_core::ValueError(std::string(owner) +
                                " does not retry; max_retries must be 0, retries belong to the "
                                "caller.");
  }
}

std::optional<std::string> environment_value(std::string_view name) {
  // The copy gives `getenv` a terminated string, which a view does not promise.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr || *value == '\0') {
    return std::nullopt;
  }
  // Copied out, since a later change to the environment may invalidate the pointer.
  return std::string(value);
}

std::string without_trailing_slashes(std::string url) {
  // "/v1//" becomes "/v1". Text made of slashes alone becomes empty, and the first test then stops
  // the loop before `back()`.
  while (!url.empty() && url.back() == '/') {
    url.pop_back();
  }
  return url;
}

}  // namespace platform::provider
