// LiteLLM's completion function, done with the OpenAI client: the provider
// part of the model text picks an OpenAI-compatible Chat Completions endpoint.
//
//   Endpoint endpoint = resolve_endpoint("groq/llama-3.1-8b-instant", std::nullopt, std::nullopt);
//   // {"https://api.groq.com/openai/v1", key from GROQ_API_KEY, "llama-3.1-8b-instant"}
//
//   LiteLLMCompletion completion = co_await acompletion(arguments);
//
// "openai" goes to OpenAI (the OpenAI client's own OPENAI_API_KEY and
// OPENAI_BASE_URL), a provider of the compatible-provider table (by our name
// or LiteLLM's: "together_ai", "moonshot", "novita", "dashscope") to its
// endpoint with its key variable, and any provider to an "api_base" given in
// the arguments. Errors of the call carry LiteLLM's class paths
// ("litellm.RateLimitError") where LiteLLM has the same kind.
//
// Throws "litellm.BadRequestError" for a model text without a provider that
// no base URL serves and "litellm.AuthenticationError" when a table
// provider's key variable is unset, both before anything is sent.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

#include "morv_core/secret_string.hpp"
#include "morv_inference/lm_invoker/litellm_completion.hpp"

namespace morv_inference::lm_invoker::internal::litellm {

struct Endpoint {
  // None: the OpenAI client's default (OPENAI_BASE_URL, else OpenAI).
  std::optional<std::string> base_url;
  // None: the OpenAI client reads OPENAI_API_KEY; empty: no key is sent.
  std::optional<morv_core::SecretString> api_key;
  // The model text without its provider part.
  std::string model;
};

Endpoint resolve_endpoint(const std::string& model, const std::optional<std::string>& api_base,
                          const std::optional<morv_core::SecretString>& api_key);

boost::asio::awaitable<LiteLLMCompletion> acompletion(LiteLLMArguments arguments);

}  // namespace morv_inference::lm_invoker::internal::litellm
