#include "morv_inference/schema/otel.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "morv_core/string_enum.hpp"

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

// Every key is a provider value and every entry is what the lookup answers.
TEST(OTelProvider, MappingKeysAreProvidersAndAgreeWithTheLookup) {
  for (const auto& [provider, name] : OTEL_PROVIDER_MAPPING) {
    EXPECT_TRUE(morv_core::try_parse_enum<ModelProvider>(provider).has_value()) << provider;
    EXPECT_EQ(otel_provider_name(provider), name);
    EXPECT_NE(name, provider);
  }
}

// Read by a global of this file during start-up, in whatever order the
// linker put the files.
const std::string kXaiNameAtStartup = otel_provider_name("xai");
const std::size_t kEntriesAtStartup = OTEL_PROVIDER_MAPPING.size();
const std::string kFirstKeyAtStartup(OTEL_PROVIDER_MAPPING[0].first);

TEST(OTelProvider, MappingIsReadableFromStaticInitialisers) {
  EXPECT_EQ(kXaiNameAtStartup, "x_ai");
  EXPECT_EQ(kEntriesAtStartup, 4u);
  EXPECT_EQ(kFirstKeyAtStartup, "azure-openai");
}

}  // namespace
}  // namespace morv_inference::schema
