#include "morv_inference/utils/google.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "morv_core/errors.hpp"
#include "morv_inference/constants.hpp"

namespace morv_inference::utils {
namespace {

using morv_core::Json;

std::optional<std::string> optional_text(const Json& info, const char* field) {
  auto it = info.find(field);
  if (it == info.end() || !it->is_string()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

}  // namespace

std::shared_ptr<const ServiceAccountCredentials>
ServiceAccountCredentials::from_service_account_info(const Json& info,
                                                     std::vector<std::string> scopes) {
  if (!info.is_object()) {
    throw morv_core::ValueError("Service account info was not in the expected format.");
  }
  std::string missing;
  for (const char* field : {"token_uri", "client_email", "private_key"}) {
    if (!optional_text(info, field)) {
      missing += missing.empty() ? field : std::string(", ") + field;
    }
  }
  if (!missing.empty()) {
    throw morv_core::ValueError(
        "Service account info was not in the expected format, missing fields " + missing + ".");
  }
  std::shared_ptr<ServiceAccountCredentials> credentials(new ServiceAccountCredentials());
  credentials->client_email_ = *optional_text(info, "client_email");
  credentials->token_uri_ = *optional_text(info, "token_uri");
  credentials->private_key_ = morv_core::SecretString(*optional_text(info, "private_key"));
  credentials->private_key_id_ = optional_text(info, "private_key_id");
  credentials->project_id_ = optional_text(info, "project_id");
  credentials->scopes_ = std::move(scopes);
  return credentials;
}

std::pair<std::shared_ptr<const ServiceAccountCredentials>, std::optional<std::string>>
ServiceAccountCredentials::load_credentials_from_file(const std::string& path,
                                                      std::vector<std::string> scopes) {
  std::ifstream file(path, std::ios::binary);
  if (!std::filesystem::is_regular_file(path) || !file) {
    throw morv_core::FileNotFoundError("File " + path + " was not found.");
  }
  std::stringstream contents;
  contents << file.rdbuf();
  const Json info = Json::parse(contents.str(), nullptr, /*allow_exceptions=*/false);
  if (info.is_discarded() || !info.is_object()) {
    throw morv_core::ValueError("File " + path + " is not a valid json file.");
  }
  auto type = optional_text(info, "type");
  if (type != "service_account") {
    throw morv_core::ValueError("The file " + path + " does not have a valid type. Type is " +
                                type.value_or("None") + ", expected one of ('service_account',).");
  }
  auto credentials = from_service_account_info(info, std::move(scopes));
  return {credentials, credentials->project_id()};
}

morv_core::Kwargs build_google_auth_params(const std::optional<morv_core::SecretString>& api_key,
                                           const std::optional<std::string>& credentials_path,
                                           const std::optional<Json>& credentials_info,
                                           const std::optional<std::string>& project_id,
                                           const std::optional<std::string>& location) {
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
  std::shared_ptr<const ServiceAccountCredentials> credentials;
  std::optional<std::string> default_project;
  if (credentials_path) {
    std::tie(credentials, default_project) =
        ServiceAccountCredentials::load_credentials_from_file(*credentials_path, GOOGLE_SCOPES);
  } else if (credentials_info) {
    credentials =
        ServiceAccountCredentials::from_service_account_info(*credentials_info, GOOGLE_SCOPES);
    default_project = optional_text(*credentials_info, "project_id");
  } else {
    return params;
  }
  const std::optional<std::string>& project =
      project_id && !project_id->empty() ? project_id : default_project;
  params.set("vertexai", true);
  params.set_object("credentials", credentials);
  params.set("project", project ? Json(*project) : Json());
  params.set("location", location ? Json(*location) : Json());
  return params;
}

}  // namespace morv_inference::utils
