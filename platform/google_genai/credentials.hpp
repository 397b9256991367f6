// The two ways a Gen AI client authenticates: an API key (Gemini Developer
// API) or a service account (Vertex AI).
//
//   auto key = platform::google_genai::api_key_from_environment();
//   auto account = platform::google_genai::ServiceAccountCredentials::from_json(
//       morv_core::parse_json(read_file("key.json")));
//
// `api_key_from_environment` reads GOOGLE_API_KEY, then GEMINI_API_KEY, as
// the Gen AI client library does: when both hold a key, GOOGLE_API_KEY wins
// and a warning says so; an empty variable counts as unset. The environment
// is passed in so callers and tests choose where names are looked up.
//
// `ServiceAccountCredentials::from_json` takes the parsed key file,
// `from_file` its path; they are the one check of a key whichever way it
// comes in. The private key is a `morv_core::SecretString` and no message of
// this module shows it.
//
// Throws: `morv_core::ValueError` for a key file of another type, with a
// required field missing or not a text, or (`from_file`) that is no JSON;
// `morv_core::FileNotFoundError` for a path that names no file.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "morv_core/json.hpp"
#include "morv_core/secret_string.hpp"

namespace platform::google_genai {

inline constexpr std::string_view kGoogleApiKeyVariable = "GOOGLE_API_KEY";
inline constexpr std::string_view kGeminiApiKeyVariable = "GEMINI_API_KEY";
inline constexpr std::string_view kServiceAccountType = "service_account";

// The value of an environment variable, none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view)>;

std::optional<std::string> process_environment(std::string_view name);

// The API key the environment gives, or none.
std::optional<morv_core::SecretString> api_key_from_environment(
    const EnvironmentLookup& environment = process_environment);

struct ServiceAccountCredentials {
  std::optional<std::string> project_id;
  std::string private_key_id;
  // PEM text (PKCS#8 or PKCS#1) of the RSA signing key.
  morv_core::SecretString private_key;
  std::string client_email;
  std::string token_uri;

  static ServiceAccountCredentials from_json(const morv_core::Json& info);
  static ServiceAccountCredentials from_file(const std::string& path);
};

}  // namespace platform::google_genai
