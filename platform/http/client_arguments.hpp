// The settings a provider client reads the same way in every layer: its
// keyword arguments given as a JSON mapping, its environment variables and
// its base URL.
//
//   if (auto key = http::text_argument(value, "AsyncOpenAI", "api_key")) ...
//   options.timeout = http::seconds_argument(value, "AsyncOpenAI");
//   throw http::unexpected_argument("AsyncOpenAI", name);
//   std::string base = http::environment_value("OPENAI_BASE_URL").value_or(kDefault);
//
// `owner` names the client in each message, as the client library's own
// TypeError does ("AsyncOpenAI argument 'timeout' must be a non-negative
// number"). The readers throw `morv_core::TypeError`; the rest throws nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "platform/http/headers.hpp"

namespace platform::http {

// A text or None: "<owner> argument '<name>' must be a string or None".
std::optional<std::string> text_argument(const morv_core::Json& value, std::string_view owner,
                                         std::string_view name);

// A "timeout" in seconds, finite and not negative:
// "<owner> argument 'timeout' must be a non-negative number".
std::chrono::milliseconds seconds_argument(const morv_core::Json& value, std::string_view owner);

// An integer: "<owner> argument '<name>' must be an integer".
int integer_argument(const morv_core::Json& value, std::string_view owner, std::string_view name);

// A mapping of header names to texts (None adds nothing), set on `headers`:
// "<owner> argument '<name>' must be a mapping", "<owner> <header_kind>
// '<header>' must be a string".
void read_headers_argument(const morv_core::Json& value, std::string_view owner,
                           std::string_view name, std::string_view header_kind, Headers& headers);

// "<owner>.__init__() got an unexpected keyword argument '<name>'".
morv_core::TypeError unexpected_argument(std::string_view owner, std::string_view name);

// The variable's value; none when it is unset or empty.
std::optional<std::string> environment_value(std::string_view name);

// `url` without the slashes it ends with, so that paths join with one.
std::string without_trailing_slashes(std::string url);

}  // namespace platform::http
