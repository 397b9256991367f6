// Shared set-up of the Anthropic invoker tests: an invoker pointed at a
// loopback provider server, a function tool, and output comparison that
// ignores the ids the library makes itself.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "morv_core/json.hpp"
#include "morv_core/tool.hpp"
#include "morv_inference/lm_invoker/anthropic_lm_invoker.hpp"
#include "morv_inference/schema/lm_output.hpp"
#include "tests/support/comparable_output.hpp"
#include "tests/support/provider_server.hpp"

namespace anthropic_test {

using morv_core::Json;
using morv_inference::lm_invoker::AnthropicInvokerArgs;
using morv_inference::lm_invoker::AnthropicLMInvoker;
using morv_inference::lm_invoker::LMInvokerOptions;

inline constexpr const char* kModel = "claude-sonnet-4-6";

inline AnthropicInvokerArgs args_for(const morv_test::ProviderServer& server) {
  AnthropicInvokerArgs args;
  args.api_key = morv_core::SecretString("sk-ant-test");
  args.model_kwargs = {{"base_url", server.base_url()}};
  return args;
}

inline std::shared_ptr<AnthropicLMInvoker> invoker_for(const morv_test::ProviderServer& server,
                                                       LMInvokerOptions options = {}) {
  return AnthropicLMInvoker::create(kModel, args_for(server), std::move(options));
}

// A function tool with a description and an input schema.
inline morv_core::Tool weather_tool() {
  return morv_core::Tool::from_sync(
      "get_weather", std::string("Weather of a city"),
      Json{{"type", "object"}, {"properties", {{"city", {{"type", "string"}}}}}},
      [](const Json&) { return Json("21 °C, sunny"); });
}

using morv_test::comparable_output;

}  // namespace anthropic_test
