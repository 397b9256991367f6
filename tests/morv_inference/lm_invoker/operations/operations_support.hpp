// Invokers of the operation-namespace tests, pointed at a loopback provider
// server.
//
//   ProviderServer server;
//   auto invoker = morv_test::openai_invoker_for(server);
//   morv_test::run(invoker->file().list());
#pragma once

#include <memory>
#include <utility>

#include "morv_inference/lm_invoker/anthropic_lm_invoker.hpp"
#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"
#include "tests/support/provider_server.hpp"

namespace morv_test {

// The server's prefix must be "/v1" (the OpenAI base URL holds it).
inline std::shared_ptr<morv_inference::lm_invoker::OpenAILMInvoker> openai_invoker_for(
    const ProviderServer& server, morv_inference::lm_invoker::LMInvokerOptions options = {}) {
  morv_inference::lm_invoker::OpenAIInvokerArgs args;
  args.api_key = "sk-test";
  args.base_url = server.base_url();
  return morv_inference::lm_invoker::OpenAILMInvoker::create("gpt-5-nano", std::move(args),
                                                             std::move(options));
}

// The server's prefix must be "" (the Anthropic paths hold "/v1").
inline std::shared_ptr<morv_inference::lm_invoker::AnthropicLMInvoker> anthropic_invoker_for(
    const ProviderServer& server) {
  morv_inference::lm_invoker::AnthropicInvokerArgs args;
  args.api_key = morv_core::SecretString("sk-ant-test");
  args.model_kwargs = {{"base_url", server.base_url()}};
  return morv_inference::lm_invoker::AnthropicLMInvoker::create("claude-sonnet-4-6",
                                                                std::move(args));
}

}  // namespace morv_test
