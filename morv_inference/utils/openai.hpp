// Helpers shared by the invokers that speak to OpenAI-compatible services.
//
//   coerce_openai_status_code(Json("0429"));  // 429
//   coerce_openai_status_code(Json(true));    // nullopt (a flag is never a status)
//   get_openai_model_id_path(OPENAI_DEFAULT_URL + "/");  // nullopt
//
// `build_openai_embedded_error` turns an error object that a provider reports
// inside a response body or stream event into an exception the invoker throws
// inside its retry loop, so the error translators classify it like any other
// provider failure. It is a `platform::RawProviderError` of class path
// "builtins.Exception" whose status code is the reported status, or the code when the
// code is numeric.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "platform/raw_provider_error.hpp"

namespace morv_inference::utils {

inline constexpr std::string_view kEmbeddedErrorDefaultMessage =
    "The model provider reported an error in the response.";

// An error reported inside a provider's response payload. `raw_code()` keeps
// the code exactly as the provider sent it (a string, a number or null);
// `code()` of the base holds its text form for the error tables.
class OpenAIEmbeddedError : public platform::RawProviderError {
 public:
  OpenAIEmbeddedError(std::string message, morv_core::Json code, std::optional<int> status_code);

  const morv_core::Json& raw_code() const noexcept { return raw_code_; }

 private:
  morv_core::Json raw_code_;
};

// A provider-supplied code or status as an HTTP status: integers pass, strings
// made only of ASCII digits are read in decimal, everything else (booleans,
// floats, signed or padded text, digits beyond the int range) is nullopt.
std::optional<int> coerce_openai_status_code(const morv_core::Json& value);

// Builds (does not throw) the error for an embedded error payload. An absent
// or empty message takes the default one; a missing or zero status falls back
// to the code read as a status.
OpenAIEmbeddedError build_openai_embedded_error(
    const std::optional<std::string>& message, const morv_core::Json& code,
    const morv_core::Json& status_code = morv_core::Json());

// The model-id path for an invoker on `base_url`: nullopt for the public OpenAI
// endpoint (trailing slashes ignored, case kept), otherwise `base_url` as given.
std::optional<std::string> get_openai_model_id_path(std::string_view base_url);

}  // namespace morv_inference::utils
