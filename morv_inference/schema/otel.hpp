// Model providers under their OpenTelemetry GenAI names.
//
// Model-call spans name their provider in "gen_ai.provider.name". Four
// providers have a conventional name of their own; every other provider is
// named by its own value, so a lookup never fails:
//
//   otel_provider_name(ModelProvider::kXAI);          // "x_ai"
//   otel_provider_name("openai-chat-completions");    // "openai"
//   otel_provider_name("anthropic");                  // "anthropic"
//
// The Google invokers pick `GOOGLE_VERTEXAI` or `GOOGLE_GENAI` themselves.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "morv_inference/schema/model_id.hpp"

namespace morv_inference::schema {

// OpenTelemetry GenAI specific provider names.
struct OTelProvider {
  static constexpr std::string_view AZURE_OPENAI = "azure.ai.openai";
  static constexpr std::string_view BEDROCK = "aws.bedrock";
  static constexpr std::string_view GOOGLE_GENAI = "gcp.gen_ai";
  static constexpr std::string_view GOOGLE_VERTEXAI = "gcp.vertex_ai";
  static constexpr std::string_view XAI = "x_ai";
};

// Provider value to telemetry name, in this order: azure-openai, bedrock,
// openai-chat-completions, xai. A constant table: safe to read from any static
// initialiser.
extern const std::array<std::pair<std::string_view, std::string_view>, 4> OTEL_PROVIDER_MAPPING;

// The telemetry name of a provider: its entry in the mapping, or its own value.
std::string otel_provider_name(std::string_view provider);
std::string otel_provider_name(ModelProvider provider);

}  // namespace morv_inference::schema
