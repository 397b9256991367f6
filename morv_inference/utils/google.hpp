// Authentication parameters for Google Gen AI and Vertex AI clients.
//
// `build_google_auth_params` takes at most one of an API key (Gen AI), the
// path of a service-account key file, or the key's parsed contents (both
// Vertex AI), and returns the named parameters the Google client is built
// with:
//
//   api key          -> {"api_key": SecretString}
//   key file/content -> {"vertexai": true, "credentials": ServiceAccountCredentials,
//                        "project": text|null, "location": text|null}
//   nothing          -> {}
//
// "project" is `project_id` when non-empty, else the project the key names.
// `ServiceAccountCredentials` holds the key with its private key masked in
// every printed form; the Google platform layer signs its token requests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "morv_core/kwargs.hpp"
#include "morv_core/secret_string.hpp"

namespace morv_inference::utils {

class ServiceAccountCredentials {
 public:
  // The contents of a service-account key file. ValueError when a field the
  // token exchange needs ("client_email", "token_uri", "private_key") is missing.
  static std::shared_ptr<const ServiceAccountCredentials> from_service_account_info(
      const morv_core::Json& info, std::vector<std::string> scopes);
  // Reads and parses the key file; also returns the project it names.
  // FileNotFoundError when it is missing, ValueError when it is no key.
  static std::pair<std::shared_ptr<const ServiceAccountCredentials>, std::optional<std::string>>
  load_credentials_from_file(const std::string& path, std::vector<std::string> scopes);

  const std::string& client_email() const noexcept { return client_email_; }
  const std::string& token_uri() const noexcept { return token_uri_; }
  const std::optional<std::string>& private_key_id() const noexcept { return private_key_id_; }
  const morv_core::SecretString& private_key() const noexcept { return private_key_; }
  const std::optional<std::string>& project_id() const noexcept { return project_id_; }
  const std::vector<std::string>& scopes() const noexcept { return scopes_; }

 private:
  ServiceAccountCredentials() = default;

  std::string client_email_;
  std::string token_uri_;
  std::optional<std::string> private_key_id_;
  morv_core::SecretString private_key_;
  std::optional<std::string> project_id_;
  std::vector<std::string> scopes_;
};

// ValueError when more than one credential form is given (before any file is
// read); errors of loading the key pass through unchanged.
morv_core::Kwargs build_google_auth_params(const std::optional<morv_core::SecretString>& api_key,
                                           const std::optional<std::string>& credentials_path,
                                           const std::optional<morv_core::Json>& credentials_info,
                                           const std::optional<std::string>& project_id,
                                           const std::optional<std::string>& location);

}  // namespace morv_inference::utils
