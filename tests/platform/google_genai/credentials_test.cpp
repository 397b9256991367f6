#include "platform/google_genai/credentials.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/logger_manager.hpp"
#include "tests/support/fixtures.hpp"

namespace {

using morv_core::Json;
using platform::google_genai::ServiceAccountCredentials;

platform::google_genai::EnvironmentLookup environment(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto found = values.find(std::string(name));
    if (found == values.end())
      return std::nullopt;
    return found->second;
  };
}

TEST(ApiKeyFromEnvironment, FollowsTheClientLibrarysPrecedence) {
  struct Case {
    std::map<std::string, std::string> variables;
    std::optional<std::string> key;
    bool warns;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt, false},
      {{{"GEMINI_API_KEY", "gemini"}}, "gemini", false},
      {{{"GOOGLE_API_KEY", "google"}}, "google", false},
      {{{"GOOGLE_API_KEY", "google"}, {"GEMINI_API_KEY", "gemini"}}, "google", true},
      // An empty variable is unset: the other one is used and nothing warns.
      {{{"GOOGLE_API_KEY", ""}, {"GEMINI_API_KEY", "gemini"}}, "gemini", false},
      {{{"GOOGLE_API_KEY", ""}, {"GEMINI_API_KEY", ""}}, std::nullopt, false},
  };
  for (const auto& entry : cases) {
    morv_core::LogCapture capture;
    auto key = platform::google_genai::api_key_from_environment(environment(entry.variables));
    ASSERT_EQ(key.has_value(), entry.key.has_value());
    if (key) {
      EXPECT_EQ(key->reveal(), *entry.key);
    }
    EXPECT_EQ(
        capture.count(morv_core::LogLevel::kWarning,
                      "Both GOOGLE_API_KEY and GEMINI_API_KEY are set. Using GOOGLE_API_KEY."),
        entry.warns ? 1u : 0u);
    // The warning names the variables, never their values.
    EXPECT_FALSE(capture.contains(morv_core::LogLevel::kWarning, "gemini"));
  }
}

Json service_account() {
  return morv_core::parse_json(
      morv_test::read_fixture("google/service_account_jwt.json"))["service_account_json"];
}

TEST(ServiceAccountCredentials, ReadsTheKeyFileAndKeepsTheKeySecret) {
  auto credentials = ServiceAccountCredentials::from_json(service_account());
  EXPECT_EQ(credentials.project_id, "foo-project");
  EXPECT_EQ(credentials.private_key_id, "a1a111aa1111a11a11a11aa111a111a1a1111111");
  EXPECT_EQ(credentials.client_email, "foo-email@foo-project.iam.gserviceaccount.com");
  EXPECT_EQ(credentials.token_uri, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(credentials.private_key.reveal().rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  std::ostringstream printed;
  printed << credentials.private_key;
  EXPECT_EQ(printed.str(), "**********");
}

TEST(ServiceAccountCredentials, RejectsMalformedKeyFilesWithoutShowingTheKey) {
  struct Case {
    std::string label;
    Json patch;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"another type",
       {{"type", "authorized_user"}},
       "Credentials info has type 'authorized_user', expected 'service_account'."},
      {"no type", {{"type", nullptr}}, "Credentials info has type '', expected 'service_account'."},
      {"missing fields",
       {{"token_uri", nullptr}, {"client_email", ""}},
       "Service account info was not in the expected format, missing fields client_email, "
       "token_uri."},
      {"key of another kind",
       {{"private_key", 42}},
       "Service account info field 'private_key' must be a string."},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.label);
    Json info = service_account();
    for (const auto& [name, value] : entry.patch.items())
      info[name] = value;
    try {
      ServiceAccountCredentials::from_json(info);
      ADD_FAILURE() << "no error raised";
    } catch (const morv_core::ValueError& error) {
      EXPECT_EQ(std::string(error.what()), entry.message);
    }
  }
  EXPECT_THROW(ServiceAccountCredentials::from_json(Json::array()), morv_core::ValueError);
}

}  // namespace
