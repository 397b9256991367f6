#include "morv_inference/schema/otel.hpp"

#include <gtest/gtest.h>

#include <string>

namespace morv_inference::schema {
namespace {

TEST(OTelProvider, NamesByProvider) {
  const std::pair<std::string, std::string> cases[] = {
      {"azure-openai", "azure.ai.openai"},
      {"bedrock", "aws.bedrock"},
      {"xai", "x_ai"},
      {"openai-chat-completions", "openai"},
      {"openai", "openai"},
      {"anthropic", "anthropic"},
      {"google", "google"},
  };
  for (const auto& [provider, name] : cases) {
    EXPECT_EQ(otel_provider_name(provider), name) << provider;
  }
  EXPECT_EQ(otel_provider_name(ModelProvider::kXAI), "x_ai");
  EXPECT_EQ(otel_provider_name(ModelProvider::kAzureOpenAI), "azure.ai.openai");
}

TEST(OTelProvider, MappingHasFourEntriesWithoutGoogle) {
  ASSERT_EQ(OTEL_PROVIDER_MAPPING.size(), 4u);
  EXPECT_EQ(OTEL_PROVIDER_MAPPING[0].first, "azure-openai");
  EXPECT_EQ(OTEL_PROVIDER_MAPPING[3].first, "xai");
  for (const auto& [provider, name] : OTEL_PROVIDER_MAPPING) {
    EXPECT_NE(name, OTelProvider::GOOGLE_GENAI);
    EXPECT_NE(name, OTelProvider::GOOGLE_VERTEXAI);
  }
  EXPECT_EQ(OTelProvider::GOOGLE_GENAI, "gcp.gen_ai");
  EXPECT_EQ(OTelProvider::GOOGLE_VERTEXAI, "gcp.vertex_ai");
}

}  // namespace
}  // namespace morv_inference::schema
