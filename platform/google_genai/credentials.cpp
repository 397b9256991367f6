/*
 * Finds an API key in environment variables, or turns a service account key file into a checked
 * credentials struct. The key lookup goes through the function it is handed, so it touches the
 * process environment only when that function does. For accounts, from_file reads and parses the
 * file and hands the JSON to from_json, which does all the field checking before it fills the
 * struct. Failures leave as exceptions, so a caller gets no half-filled credentials.
 */
#include "platform/google_genai/credentials.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/logger_manager.hpp"

namespace platform::google_genai {

namespace {

const morv_core::Logger& logger() {
  static const morv_core::Logger instance =
      morv_core::LoggerManager().get_logger("platform.google_genai");
  return instance;
}

// An empty variable is no key: the client library tests each for truth.
std::optional<std::string> non_empty(const EnvironmentLookup& environment, std::string_view name) {
  auto value = environment(name);
  if (value && value->empty())
    return std::nullopt;
  return value;
}

// Absent and null both give none, so callers treat them alike; a value of another type, such as a
// number, throws and names the field.
std::optional<std::string> text_member(const morv_core::Json& info, std::string_view name) {
  auto found = info.find(std::string(name));
  if (found == info.end() || found->is_null())
    return std::nullopt;
  if (!found->is_string()) {
    throw morv_core::ValueError("Service account info field '" + std::string(name) +
                                "' must be a string.");
  }
  return found->get<std::string>();
}

}  // namespace

std::optional<std::string> process_environment(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, hence the temporary
  // std::string.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr)
    return std::nullopt;
  return std::string(value);
}

std::optional<morv_core::SecretString> api_key_from_environment(
    const EnvironmentLookup& environment) {
  // Both variables are read before either is chosen, since the warning depends on knowing that
  // both hold a key.
  auto google = non_empty(environment, kGoogleApiKeyVariable);
  auto gemini = non_empty(environment, kGeminiApiKeyVariable);
  if (google && gemini) {
    logger().warning("Both GOOGLE_API_KEY and GEMINI_API_KEY are set. Using GOOGLE_API_KEY.");
  }
  if (google)
    return morv_core::SecretString(std::move(*google));
  if (gemini)
    return morv_core::SecretString(std::move(*gemini));
  return std::nullopt;
}

ServiceAccountCredentials ServiceAccountCredentials::from_json(const morv_core::Json& info) {
  if (!info.is_object()) {
    throw morv_core::ValueError("Service account info must be a JSON object.");
  }
  auto type = text_member(info, "type");
  // An empty optional compares unequal to any value, so a missing type is rejected here too and is
  // shown as ''.
  if (type != kServiceAccountType) {
    throw morv_core::ValueError("Credentials info has type '" + type.value_or("") +
                                "', expected '" + std::string(kServiceAccountType) + "'.");
  }
  static constexpr std::array<std::string_view, 4> kRequired = {"client_email", "private_key",
                                                                "private_key_id", "token_uri"};
  // Missing names are gathered rather than thrown one by one, so a single message can list them,
  // for example "private_key, token_uri".
  std::vector<std::string> missing;
  for (std::string_view name : kRequired) {
    auto value = text_member(info, name);
    if (!value || value->empty())
      missing.emplace_back(name);
  }
  if (!missing.empty()) {
    std::string names;
    for (const auto& name : missing)
      names += (names.empty() ? "" : ", ") + name;
    throw morv_core::ValueError(
        "Service account info was not in the expected format, missing fields " + names + ".");
  }
  ServiceAccountCredentials credentials;
  credentials.project_id = text_member(info, "project_id");
  // The dereferences here and below rely on the loop above having proved these four fields present
  // and non-empty; project_id alone may be none.
  credentials.private_key_id = *text_member(info, "private_key_id");
  credentials.private_key = morv_core::SecretString(*text_member(info, "private_key"));
  credentials.client_email = *text_member(info, "client_email");
  credentials.token_uri = *text_member(info, "token_uri");
  return credentials;
}

ServiceAccountCredentials ServiceAccountCredentials::from_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // The regular-file test is needed besides the stream state because some platforms let a stream
  // open a directory.
  if (!std::filesystem::is_regular_file(path) || !file) {
    throw morv_core::FileNotFoundError("File " + path + " was not found.");
  }
  std::ostringstream contents;
  contents << file.rdbuf();
  morv_core::Json info;
  // The parser's error knows nothing of the file, so it is replaced by one that names the path.
  try {
    info = morv_core::parse_json(contents.str());
  } catch (const morv_core::ValueError&) {
    throw morv_core::ValueError("File " + path + " is not a valid json file.");
  }
  return from_json(info);
}

}  // namespace platform::google_genai
