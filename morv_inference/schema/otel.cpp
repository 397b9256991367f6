/*
 * Turns a provider value into its telemetry name by scanning a four-entry table; an input that
 * matches no key is itself the answer.
 */
#include "morv_inference/schema/otel.hpp"

#include "morv_core/string_enum.hpp"

namespace morv_inference::schema {

// Constant-initialised, so callers' static initialisers never see it unbuilt.
constinit const std::array<std::pair<std::string_view, std::string_view>, 4> OTEL_PROVIDER_MAPPING =
    {{
        {"azure-openai", OTelProvider::AZURE_OPENAI},
        {"bedrock", OTelProvider::BEDROCK},
        {"openai-chat-completions", "openai"},
        {"xai", OTelProvider::XAI},
    }};

std::string otel_provider_name(std::string_view provider) {
  for (const auto& [key, name] : OTEL_PROVIDER_MAPPING) {
    // The whole key must match, case included: "bedrock" gives "aws.bedrock", while "Bedrock"
    // comes back as it went in.
    if (key == provider)
      return std::string(name);
  }
  return std::string(provider);
}

std::string otel_provider_name(ModelProvider provider) {
  return otel_provider_name(morv_core::to_string(provider));
}

}  // namespace morv_inference::schema
