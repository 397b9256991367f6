#include "platform/google_genai/client.hpp"

#include <gtest/gtest.h>

#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "platform/google_genai/models.hpp"
#include "platform/raw_provider_error.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/fixtures.hpp"
#include "tests/support/run.hpp"

namespace {

using morv_core::Json;
using morv_test::FakeHttpServer;
using morv_test::Reply;
using platform::RawProviderError;
using platform::google_genai::Client;
using platform::google_genai::ClientOptions;

constexpr const char* kGeneratePath = "/v1beta/models/gemini-2.5-flash:generateContent";

ClientOptions key_options(const FakeHttpServer& server) {
  ClientOptions options;
  options.api_key = morv_core::SecretString("AIza-test-key");
  options.base_url = server.base_url() + "/";
  options.environment = [](std::string_view) { return std::nullopt; };
  return options;
}

Json fixture_json(const std::string& name) {
  return morv_core::parse_json(morv_test::read_fixture(name));
}

TEST(GenerateContent, PostsTheSplitConfigWithTheKeyHeader) {
  FakeHttpServer server;
  server.route("POST", kGeneratePath,
               Reply::text(morv_test::read_fixture("google/google-reasoning.json"),
                           "application/json; charset=UTF-8"));
  Client client(key_options(server));
  Json contents = Json::array({{{"role", "user"}, {"parts", {{{"text", "Count the r's."}}}}}});
  Json config = {{"system_instruction", "Be brief."},
                 {"temperature", 0.2},
                 {"thinking_config", {{"include_thoughts", true}}},
                 {"tools", {{{"code_execution", Json::object()}}}},
                 {"automatic_function_calling", {{"disable", true}}},
                 {"http_options", {{"timeout", 30000.0}}},
                 {"top_k", nullptr}};
  Json response =
      morv_test::run(client.models().generate_content("models/gemini-2.5-flash", contents, config));
  EXPECT_EQ(response, fixture_json("google/google-reasoning.json"));

  auto request = server.last_request();
  EXPECT_EQ(request.header("x-goog-api-key"), "AIza-test-key");
  EXPECT_EQ(request.header("Authorization"), std::nullopt);
  Json expected = {{"contents", contents},
                   {"system_instruction", {{"parts", {{{"text", "Be brief."}}}}}},
                   {"generation_config",
                    {{"temperature", 0.2}, {"thinking_config", {{"include_thoughts", true}}}}},
                   {"tools", {{{"code_execution", Json::object()}}}}};
  // Member order aside, the body is exactly this: nothing client-only is sent.
  EXPECT_EQ(nlohmann::json::parse(request.body), nlohmann::json::parse(expected.dump()));
}

TEST(GenerateContent, AStatusErrorCarriesGooglesStatusAndHidesTheKey) {
  FakeHttpServer server;
  server.route("POST", kGeneratePath,
               Reply::text(morv_test::read_fixture("google/issue-8943-gemini-2.5-flash-error.json"),
                           "application/json", 400));
  Client client(key_options(server));
  try {
    morv_test::run(client.models().generate_content("gemini-2.5-flash", "Hi"));
    FAIL() << "no error raised";
  } catch (const RawProviderError& error) {
    EXPECT_EQ(error.class_path(), "google.genai.errors.InvalidArgument");
    EXPECT_EQ(error.attribute("code"), 400);
    EXPECT_EQ(error.code(), "INVALID_ARGUMENT");
    EXPECT_STREQ(error.what(),
                 "400 INVALID_ARGUMENT. Penalty is not enabled for models/gemini-2.5-flash");
    EXPECT_EQ(std::string(error.what()).find("AIza"), std::string::npos);
  }
  // A text becomes one user turn.
  EXPECT_EQ(server.last_request().json()["contents"],
            Json::array({{{"role", "user"}, {"parts", {{{"text", "Hi"}}}}}}));
}

TEST(ModelsService, GetsTheModelRecordAndCountsTokens) {
  FakeHttpServer server;
  server.route("GET", "/v1beta/models/gemini-2.5-flash",
               Reply::json({{"name", "models/gemini-2.5-flash"},
                            {"inputTokenLimit", 1048576},
                            {"outputTokenLimit", 65536}}));
  server.route("POST", "/v1beta/models/gemini-2.5-flash:countTokens",
               Reply::json({{"totalTokens", 7}}));
  Client client(key_options(server));
  Json model = morv_test::run(client.models().get("gemini-2.5-flash"));
  EXPECT_EQ(model["inputTokenLimit"], 1048576);
  Json count = morv_test::run(client.models().count_tokens("gemini-2.5-flash", "How many?"));
  EXPECT_EQ(count["totalTokens"], 7);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[0].header("x-goog-api-key"), "AIza-test-key");
  EXPECT_EQ(requests[1].json(),
            Json({{"contents", {{{"role", "user"}, {"parts", {{{"text", "How many?"}}}}}}}}));
}

TEST(GenAiClient, ConstructionAndModelNameErrors) {
  ClientOptions no_key;
  no_key.environment = [](std::string_view) { return std::nullopt; };
  EXPECT_THROW(Client{no_key}, morv_core::ValueError);

  ClientOptions from_environment;
  from_environment.environment = [](std::string_view name) -> std::optional<std::string> {
    if (name == "GEMINI_API_KEY")
      return "AIza-env";
    return std::nullopt;
  };
  EXPECT_NO_THROW(Client{from_environment});

  ClientOptions vertex_without_account;
  vertex_without_account.vertexai = true;
  EXPECT_THROW(Client{vertex_without_account}, morv_core::ValueError);

  FakeHttpServer server;
  Client client(key_options(server));
  for (const char* model : {"../files/x", "gemini?alt=sse", "gemini 2", "a%2Fb", ""}) {
    EXPECT_THROW(morv_test::run(client.models().generate_content(model, "Hi")),
                 morv_core::ValueError)
        << model;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

}  // namespace
