// The settings a provider client reads the same way in every layer: its
// keyword arguments given as a JSON mapping, its environment variables and
// its base URL.
//
//   ClientOptions options = provider::read_client_arguments<ClientOptions>(
//       kwargs, {"AsyncOpenAI", "AsyncOpenAI", "default header"}, read_openai_argument);
//   options.timeout = provider::seconds_argument(value, "AsyncOpenAI");
//   std::string base = provider::environment_value("OPENAI_BASE_URL").value_or(kDefault);
//
// `owner` names the client in each message, as the client library's own
// TypeError does ("AsyncOpenAI argument 'timeout' must be a non-negative
// number"). The readers throw `morv_core::TypeError`, `require_no_retries`
// `morv_core::ValueError`; the rest throws nothing.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"
#include "platform/http/headers.hpp"

namespace platform::provider {

// A text or None: "<owner> argument '<name>' must be a string or None".
std::optional<std::string> text_argument(const morv_core::Json& value, std::string_view owner,
                                         std::string_view name);

// A "timeout" in seconds, finite and not negative, at most a hundred years:
// "<owner> argument 'timeout' must be a non-negative number".
std::chrono::milliseconds seconds_argument(const morv_core::Json& value, std::string_view owner);

// An integer: "<owner> argument '<name>' must be an integer".
int integer_argument(const morv_core::Json& value, std::string_view owner, std::string_view name);

// A mapping of header names to texts (None adds nothing), set on `headers`:
// "<owner> argument '<name>' must be a mapping", "<owner> <header_kind>
// '<header>' must be a string".
void read_headers_argument(const morv_core::Json& value, std::string_view owner,
                           std::string_view name, std::string_view header_kind,
                           http::Headers& headers);

// "<owner>.__init__() got an unexpected keyword argument '<name>'".
morv_core::TypeError unexpected_argument(std::string_view owner, std::string_view name);

// How a client names itself in its argument errors ("AsyncOpenAI argument
// 'timeout' ...") and in its header errors ("<headers_owner> argument
// 'default_headers' must be a mapping", "<headers_owner> <header_kind> 'X-A'
// must be a string").
struct ArgumentOwner {
  std::string_view client;
  std::string_view headers_owner;
  std::string_view header_kind;
};

// A client's keyword arguments as `Options` (null: the defaults). "api_key",
// "base_url", "timeout", "max_retries" and "default_headers" fill the members
// of those names; any other name goes to `read_own(options, name, value)`,
// which returns false for a name it does not know either.
template <class Options, class ReadOwn>
Options read_client_arguments(const morv_core::Json& kwargs, const ArgumentOwner& owner,
                              ReadOwn read_own) {
  Options options;
  if (kwargs.is_null()) {
    return options;
  }
  if (!kwargs.is_object()) {
    throw morv_core::TypeError(std::string(owner.client) + " keyword arguments must be a mapping");
  }
  for (const auto& [name, value] : kwargs.items()) {
    if (name == "api_key") {
      if (auto key = text_argument(value, owner.client, name)) {
        options.api_key = morv_core::SecretString(std::move(*key));
      }
    } else if (name == "base_url") {
      options.base_url = text_argument(value, owner.client, name);
    } else if (name == "timeout") {
      if (!value.is_null()) {
        options.timeout = seconds_argument(value, owner.client);
      }
    } else if (name == "max_retries") {
      options.max_retries = integer_argument(value, owner.client, name);
    } else if (name == "default_headers") {
      read_headers_argument(value, owner.headers_owner, name, owner.header_kind,
                            options.default_headers);
    } else if (!read_own(options, name, value)) {
      throw unexpected_argument(owner.client, name);
    }
  }
  return options;
}

// The clients never retry (retry policy is their caller's): a ValueError
// "<owner> does not retry; max_retries must be 0, retries belong to the
// caller." for any other count.
void require_no_retries(int max_retries, std::string_view owner);

// The variable's value; none when it is unset or empty.
std::optional<std::string> environment_value(std::string_view name);

// `url` without the slashes it ends with, so that paths join with one.
std::string without_trailing_slashes(std::string url);

}  // namespace platform::provider
