#include "morv_inference/utils/openai.hpp"

#include <gtest/gtest.h>

#include <string>

#include "morv_inference/constants.hpp"
#include "morv_inference/utils.hpp"

namespace {

using morv_core::Json;
using morv_inference::utils::build_openai_embedded_error;
using morv_inference::utils::build_openrouter_provider_config;
using morv_inference::utils::coerce_openai_status_code;
using morv_inference::utils::get_openai_model_id_path;

TEST(CoerceOpenAIStatusCode, ReadsOnlyIntegersAndDigitStrings) {
  struct Case {
    Json input;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {Json(429), 429},
      {Json("429"), 429},
      {Json("0429"), 429},
      {Json(" 429"), std::nullopt},
      {Json("-1"), std::nullopt},
      {Json("4.2"), std::nullopt},
      {Json(""), std::nullopt},
      {Json("rate_limit_exceeded"), std::nullopt},
      {Json(429.0), std::nullopt},
      {Json(true), std::nullopt},
      {Json(false), std::nullopt},
      {Json(), std::nullopt},
      {Json("99999999999999999999"), std::nullopt},
      {Json::array({429}), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coerce_openai_status_code(c.input), c.expected) << c.input.dump();
  }
}

TEST(BuildOpenAIEmbeddedError, MessageFallsBackToDefault) {
  for (const auto& message : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto error = build_openai_embedded_error(message, Json("x"));
    EXPECT_STREQ(error.what(), "The model provider reported an error in the response.");
  }
  auto error = build_openai_embedded_error("quota exceeded", Json("x"));
  EXPECT_STREQ(error.what(), "quota exceeded");
  EXPECT_EQ(error.class_path(), "builtins.Exception");
  EXPECT_EQ(error.attribute("code"), "x");
  EXPECT_TRUE(error.attribute("response").is_null());
}

TEST(BuildOpenAIEmbeddedError, StatusComesFromStatusThenCode) {
  struct Case {
    Json code;
    Json status;
    std::optional<int> expected;
  };
  const Case cases[] = {
      {Json("429"), Json(), 429},  {Json("insufficient_quota"), Json(400), 400},
      {Json("503"), Json(0), 503}, {Json("insufficient_quota"), Json("bad"), std::nullopt},
      {Json(502), Json(), 502},
  };
  for (const auto& c : cases) {
    auto error = build_openai_embedded_error("m", c.code, c.status);
    EXPECT_EQ(error.status_code(), c.expected) << c.code.dump() << " " << c.status.dump();
    EXPECT_EQ(error.raw_code(), c.code);
    EXPECT_EQ(error.attribute("code"), c.code);
  }
  auto error = build_openai_embedded_error("m", Json("429"));
  EXPECT_EQ(error.code(), "429");
  EXPECT_TRUE(error.raw_code().is_string());
}

TEST(GetOpenAIModelIdPath, DefaultEndpointHasNoPath) {
  const std::string base(morv_inference::OPENAI_DEFAULT_URL);
  EXPECT_EQ(get_openai_model_id_path(base), std::nullopt);
  EXPECT_EQ(get_openai_model_id_path(base + "/"), std::nullopt);
  EXPECT_EQ(get_openai_model_id_path(base + "///"), std::nullopt);
  EXPECT_EQ(get_openai_model_id_path("https://API.openai.com/v1"), "https://API.openai.com/v1");
  EXPECT_EQ(get_openai_model_id_path("http://localhost:8000/v1/"), "http://localhost:8000/v1/");
}

TEST(BuildOpenRouterProviderConfig, NormalisesNamesAndPassesTheRest) {
  EXPECT_EQ(build_openrouter_provider_config(Json("openai")),
            Json::parse(R"({"order": ["openai"]})"));
  EXPECT_EQ(build_openrouter_provider_config(Json::array({"b", "a"})),
            Json::parse(R"({"order": ["b", "a"]})"));
  EXPECT_EQ(build_openrouter_provider_config(Json("")), Json::parse(R"({"order": [""]})"));
  EXPECT_EQ(build_openrouter_provider_config(Json::array()), Json::parse(R"({"order": []})"));
  const Json advanced = Json::parse(R"({"order": ["x"], "allow_fallbacks": false})");
  EXPECT_EQ(build_openrouter_provider_config(advanced), advanced);
  EXPECT_TRUE(build_openrouter_provider_config(Json()).is_null());
}

}  // namespace
