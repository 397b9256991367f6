#include "morv_inference/utils/google.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "morv_core/errors.hpp"

namespace {

using morv_core::Json;
using morv_core::SecretString;
using morv_inference::utils::build_google_auth_params;
using morv_inference::utils::ServiceAccountCredentials;
using CredentialsPtr = std::shared_ptr<const ServiceAccountCredentials>;

Json key_info(std::optional<std::string> project) {
  Json info = {{"type", "service_account"},
               {"client_email", "sa@p.iam.gserviceaccount.com"},
               {"private_key_id", "k1"},
               {"private_key", "-----BEGIN PRIVATE KEY-----\nabc\n-----END PRIVATE KEY-----\n"},
               {"token_uri", "https://oauth2.googleapis.com/token"}};
  if (project) {
    info["project_id"] = *project;
  }
  return info;
}

class KeyFile {
 public:
  explicit KeyFile(const std::string& contents)
      : path_(std::filesystem::temp_directory_path() /
              ("morv-google-key-" + std::to_string(::getpid()) + "-" + std::to_string(next_id_++) +
               ".json")) {
    std::ofstream(path_) << contents;
  }
  ~KeyFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  static inline int next_id_ = 0;
  std::filesystem::path path_;
};

TEST(BuildGoogleAuthParams, ApiKeyOrNothing) {
  auto none = build_google_auth_params(std::nullopt, std::nullopt, std::nullopt, "p", "l");
  EXPECT_TRUE(none.empty());

  auto genai = build_google_auth_params(SecretString("AIza"), std::nullopt, std::nullopt, "p", "l");
  EXPECT_EQ(genai.names(), std::vector<std::string>{"api_key"});
  EXPECT_EQ(genai.object<SecretString>("api_key").reveal(), "AIza");

  auto empty_key = build_google_auth_params(SecretString(""), std::nullopt, std::nullopt,
                                            std::nullopt, std::nullopt);
  EXPECT_EQ(empty_key.object<SecretString>("api_key").reveal(), "");
}

TEST(BuildGoogleAuthParams, OnlyOneCredentialForm) {
  try {
    build_google_auth_params(SecretString(""), "/nonexistent.json", std::nullopt, std::nullopt,
                             std::nullopt);
    FAIL() << "expected an error";
  } catch (const morv_core::ValueError& error) {
    EXPECT_STREQ(error.what(),
                 "Only one of `api_key`, `credentials_path`, or `credentials_info` may be "
                 "provided. Use `api_key` for Google Gen AI and service account credentials (file "
                 "path or dict)for Google Vertex AI.");
  }
  EXPECT_THROW(
      build_google_auth_params(std::nullopt, "/x.json", Json::object(), std::nullopt, std::nullopt),
      morv_core::ValueError);
}

TEST(BuildGoogleAuthParams, VertexFromKeyContents) {
  auto params =
      build_google_auth_params(std::nullopt, std::nullopt, key_info("from-key"), "", std::nullopt);
  EXPECT_EQ(params.names(),
            (std::vector<std::string>{"vertexai", "credentials", "project", "location"}));
  EXPECT_EQ(params.json("vertexai"), true);
  EXPECT_EQ(params.json("project"), "from-key");  // empty project id falls back
  EXPECT_TRUE(params.json("location").is_null());
  const auto& credentials = params.object<CredentialsPtr>("credentials");
  EXPECT_EQ(credentials->client_email, "sa@p.iam.gserviceaccount.com");

  auto no_project = build_google_auth_params(std::nullopt, std::nullopt, key_info(std::nullopt),
                                             std::nullopt, "eu");
  EXPECT_TRUE(no_project.json("project").is_null());
  EXPECT_EQ(no_project.json("location"), "eu");

  auto overridden =
      build_google_auth_params(std::nullopt, std::nullopt, key_info("from-key"), "mine", "eu");
  EXPECT_EQ(overridden.json("project"), "mine");

  EXPECT_THROW(build_google_auth_params(std::nullopt, std::nullopt, Json{{"type", "x"}},
                                        std::nullopt, std::nullopt),
               morv_core::ValueError);
}

TEST(BuildGoogleAuthParams, VertexFromKeyFile) {
  KeyFile file(key_info("file-project").dump());
  auto params = build_google_auth_params(std::nullopt, file.path(), std::nullopt, std::nullopt,
                                         "us-central1");
  EXPECT_EQ(params.json("project"), "file-project");
  EXPECT_EQ(params.json("location"), "us-central1");
  auto overridden =
      build_google_auth_params(std::nullopt, file.path(), std::nullopt, "mine", std::nullopt);
  EXPECT_EQ(overridden.json("project"), "mine");

  EXPECT_THROW(build_google_auth_params(std::nullopt, file.path() + ".missing", std::nullopt,
                                        std::nullopt, std::nullopt),
               morv_core::FileNotFoundError);
  KeyFile broken("{not json");
  EXPECT_THROW(build_google_auth_params(std::nullopt, broken.path(), std::nullopt, std::nullopt,
                                        std::nullopt),
               morv_core::ValueError);
}

}  // namespace
