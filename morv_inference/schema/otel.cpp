#include "morv_inference/schema/otel.hpp"

#include "morv_core/string_enum.hpp"

namespace morv_inference::schema {

namespace {

std::pair<std::string, std::string> entry(ModelProvider provider, std::string_view name) {
  return {std::string(morv_core::to_string(provider)), std::string(name)};
}

// Built on first use, so lookups from other static initialisers are safe.
const std::vector<std::pair<std::string, std::string>>& provider_mapping() {
  static const std::vector<std::pair<std::string, std::string>> mapping = {
      entry(ModelProvider::kAzureOpenAI, OTelProvider::AZURE_OPENAI),
      entry(ModelProvider::kBedrock, OTelProvider::BEDROCK),
      entry(ModelProvider::kOpenAIChatCompletions, morv_core::to_string(ModelProvider::kOpenAI)),
      entry(ModelProvider::kXAI, OTelProvider::XAI),
  };
  return mapping;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& OTEL_PROVIDER_MAPPING = provider_mapping();

std::string otel_provider_name(std::string_view provider) {
  for (const auto& [key, name] : provider_mapping()) {
    if (key == provider)
      return name;
  }
  return std::string(provider);
}

std::string otel_provider_name(ModelProvider provider) {
  return otel_provider_name(morv_core::to_string(provider));
}

}  // namespace morv_inference::schema
