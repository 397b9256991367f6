// The named arguments of one Chat Completions call made through a gateway
// (Datasaur, Portkey, LiteLLM), which passes every configuration entry on as
// it stands.
//
//   ChatArguments arguments = gateway_arguments(
//       {{"model", "gpt-5-nano"}, {"messages", wire}, {"stream", false}},
//       {{"temperature", 0.2}, {"thinking", {{"type", "enabled"}}}});
//   // "thinking" is no OpenAI field: it travels in "extra_body" and so lands
//   // at the top of the body, after "temperature", as the gateway expects it.
//
// The fixed arguments come first. The client's request options
// ("extra_headers", "extra_query", "timeout") stay named; every other entry is
// merged, in order, into "extra_body" (entries of a given "extra_body" first),
// so the body carries the configuration whatever the gateway makes of it.
//
// Throws `morv_core::TypeError` "got multiple values for keyword argument
// '<name>'" when the configuration repeats a fixed argument, before anything
// is sent.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "morv_core/json.hpp"
#include "platform/openai/chat_completions.hpp"

namespace morv_inference::lm_invoker::internal::chat_gateway {

platform::openai::ChatArguments gateway_arguments(platform::openai::ChatArguments fixed,
                                                  const morv_core::Json& config);

}  // namespace morv_inference::lm_invoker::internal::chat_gateway
