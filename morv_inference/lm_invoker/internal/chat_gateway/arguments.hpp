// The named arguments of one Chat Completions call made through a gateway
// (Datasaur, Portkey, LiteLLM), which passes every configuration entry on as
// it stands.
//
//   ChatArguments arguments = call_arguments(
//       {{"model", "gpt-5-nano"}, {"messages", wire}, {"stream", false}},
//       {{"temperature", 0.2}, {"thinking", {{"type", "enabled"}}}});
//   arguments = with_extra_body(std::move(arguments), {"model", "messages", "stream"});
//   // "thinking" is no OpenAI field: it travels in "extra_body" and so lands
//   // at the top of the body, after "temperature", as the gateway expects it.
//
// `call_arguments` puts the fixed arguments first and every configuration
// entry after them, verbatim. `with_extra_body` keeps the names it is given
// and the client's request options ("extra_headers", "extra_query",
// "timeout") named, and merges every other argument, in order, into
// "extra_body" (entries of a given "extra_body" mapping first), so the body
// carries them whatever the OpenAI client knows of them.
//
// Throws `morv_core::TypeError` "got multiple values for keyword argument
// '<name>'" when the configuration repeats a fixed argument, before anything
// is sent.
#pragma once

#include <initializer_list>
#include <string_view>

#include "morv_core/json.hpp"
#include "platform/openai/chat_completions.hpp"

namespace morv_inference::lm_invoker::internal::chat_gateway {

platform::openai::ChatArguments call_arguments(platform::openai::ChatArguments fixed,
                                               const morv_core::Json& config);

platform::openai::ChatArguments with_extra_body(platform::openai::ChatArguments arguments,
                                                std::initializer_list<std::string_view> named);

}  // namespace morv_inference::lm_invoker::internal::chat_gateway
