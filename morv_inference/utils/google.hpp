// Authentication parameters for Google Gen AI and Vertex AI clients.
//
// `build_google_auth_params` takes at most one of an API key (Gen AI), the
// path of a service-account key file, or the key's parsed contents (both
// Vertex AI), and returns the named parameters the Google client is built
// with:
//
//  api key          -> {"api_key": SecretString}
//  key file/content -> {"vertexai": true,
//                       "credentials": shared_ptr<const ServiceAccountCredentials>,
//                       "project": text|null, "location": text|null}
//  nothing          -> {}
//
// "project" is `project_id` when non-empty, else the project the key names.
// `build_google_token_source` makes the one token source an invoker's clients
// share for such a key.
// The key is read and checked by the Gen AI platform layer's
// `ServiceAccountCredentials` (the one key type of the library), so a bad key
// gives the same error through this helper and through `GoogleLMInvoker`.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"
#include "platform/google_genai/credentials.hpp"
#include "platform/google_genai/token_source.hpp"

namespace morv_inference::utils {

using ServiceAccountCredentials = platform::google_genai::ServiceAccountCredentials;

// ValueError when more than one credential form is given (before any file is
// read); errors of loading the key pass through unchanged.
morv_core::Kwargs build_google_auth_params(const std::optional<morv_core::SecretString>& api_key,
                                           const std::optional<std::string>& credentials_path,
                                           const std::optional<morv_core::Json>& credentials_info,
                                           const std::optional<std::string>& project_id,
                                           const std::optional<std::string>& location);

// The clients of every call share its token until it expires; its own
// connections, none kept between exchanges, since clients come and go.
// `timeout` bounds each step of the token exchange.
std::shared_ptr<platform::google_genai::ServiceAccountTokenSource> build_google_token_source(
    const ServiceAccountCredentials& credentials, std::chrono::milliseconds timeout);

}  // namespace morv_inference::utils
