/*
 * Turns whichever Google credential the caller holds into named client arguments, and sets up the
 * token source for a service-account key. The first function rejects conflicting forms, then
 * returns early for an API key or for no credential, so project and location reach the result only
 * with a service account. The second shares no state with it and takes a key that is already
 * loaded.
 */
#include "morv_inference/utils/google.hpp"

#include <memory>

#include "morv_core/errors.hpp"
#include "platform/http/http_client.hpp"

namespace morv_inference::utils {

using morv_core::Json;

morv_core::Kwargs build_google_auth_params(const std::optional<morv_core::SecretString>& api_key,
                                           const std::optional<std::string>& credentials_path,
                                           const std::optional<Json>& credentials_info,
                                           const std::optional<std::string>& project_id,
                                           const std::optional<std::string>& location) {
  // Presence is counted, not content: an empty path beside an API key still makes 2 and throws.
  const int given = int(api_key.has_value()) + int(credentials_path.has_value()) +
                    int(credentials_info.has_value());
  if (given > 1) {
    throw morv_core::ValueError(
        "Only one of `api_key`, `credentials_path`, or `credentials_info` may be provided. Use "
        "`api_key` for Google Gen AI and service account credentials (file path or dict)for "
        "Google Vertex AI.");
  }
  morv_core::Kwargs params;
  if (api_key) {
    params.set_object("api_key", *api_key);
    return params;
  }
  if (!credentials_path && !credentials_info) {
    return params;
  }
  // Exactly one of the two forms is set here, because the count check and both early returns have
  // run. That makes the dereference of `credentials_info` valid whenever there is no path.
  auto credentials = std::make_shared<const ServiceAccountCredentials>(
      credentials_path ? ServiceAccountCredentials::from_file(*credentials_path)
                       : ServiceAccountCredentials::from_json(*credentials_info));
  const std::optional<std::string>& project =
      project_id && !project_id->empty() ? project_id : credentials->project_id;
  params.set("vertexai", true);
  params.set_object("credentials", std::shared_ptr<const ServiceAccountCredentials>(credentials));
  // A missing value is stored as null rather than left out, so both names are present for a
  // service account.
  params.set("project", project ? Json(*project) : Json());
  params.set("location", location ? Json(*location) : Json());
  return params;
}

std::shared_ptr<platform::google_genai::ServiceAccountTokenSource> build_google_token_source(
    const ServiceAccountCredentials& credentials, std::chrono::milliseconds timeout) {
  platform::http::ClientOptions http_options;
  http_options.max_idle_per_host = 0;
  http_options.timeout = timeout;
  platform::google_genai::TokenSourceOptions token_options;
  token_options.timeout = timeout;
  return std::make_shared<platform::google_genai::ServiceAccountTokenSource>(
      credentials, std::make_shared<platform::http::HttpClient>(std::move(http_options)),
      std::move(token_options));
}

}  // namespace morv_inference::utils
