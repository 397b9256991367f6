// One provider call of the OpenAI Responses API: the body sent, the answer
// parsed, with or without streaming.
//
//   LMOutput output = co_await invoke(client, "gpt-5-nano", format_messages(messages),
//                                     config, streamer, /*stream=*/true, options);
//   std::int64_t tokens = co_await count_input_tokens(client, "gpt-5-nano", input, config);
//
// The client is the caller's: nothing here opens or closes it.
//
// Throws: the client's errors (platform/openai/errors.hpp) unchanged, and the
// errors of request.hpp, output.hpp and stream.hpp; `morv_core::ValueError`
// for a token count without "input_tokens".
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "morv_core/json.hpp"
#include "morv_inference/lm_invoker/internal/openai_responses/output.hpp"
#include "morv_inference/lm_invoker/internal/openai_responses/request.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/lm_output.hpp"

namespace platform::openai {
class AsyncOpenAI;
}  // namespace platform::openai

namespace morv_inference::lm_invoker::internal::openai_responses {

boost::asio::awaitable<schema::LMOutput> invoke(
    platform::openai::AsyncOpenAI& client, const std::string& model, morv_core::Json input,
    const RequestConfig& config, output_transformer::OutputTransformerChain& streamer, bool stream,
    const ParseOptions& options);

// The configuration less "include" goes to the token count.
boost::asio::awaitable<std::int64_t> count_input_tokens(platform::openai::AsyncOpenAI& client,
                                                        const std::string& model,
                                                        const morv_core::Json& input,
                                                        const RequestConfig& config);

}  // namespace morv_inference::lm_invoker::internal::openai_responses
