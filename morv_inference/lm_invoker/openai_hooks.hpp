// [BETA] The hooks an `OpenAILMInvoker` calls while it reads a Responses
// answer, apart from the invoker so that its translator can name them.
//
//   OutputHooks log_items = [](const Json& item, LMOutput& output) { /* ... */ };
//   StreamingHooks watch = [](const ServerEvent& event, OutputTransformerChain& streamer)
//       -> boost::asio::awaitable<void> { co_return; };
//
// A hook's error fails the call it runs in.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>

#include "morv_core/json.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/lm_output.hpp"

namespace platform::openai {
class ServerEvent;
}  // namespace platform::openai

namespace morv_inference::lm_invoker {

// Called with each raw output item of a response and the output being built.
using OutputHooks = std::function<void(const morv_core::Json& item, schema::LMOutput& output)>;
// Called with each raw stream event and the streamer.
using StreamingHooks = std::function<boost::asio::awaitable<void>(
    const platform::openai::ServerEvent& event, output_transformer::OutputTransformerChain&)>;

}  // namespace morv_inference::lm_invoker
