/*
 * Sends one Responses API request built from model, input and configuration, and turns the reply
 * into a result. `invoke` builds the body, swaps credential references for tokens where there are
 * any, then either parses the complete response or hands the event stream to
 * `process_streaming_output`. `count_input_tokens` reuses the same body building for the counting
 * endpoint and reads one integer back. Both are coroutines that hold references, so the client,
 * the configuration and the other referenced arguments must outlive the await.
 */
#include "morv_inference/lm_invoker/internal/openai_responses/call.hpp"

#include "morv_core/errors.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/internal/openai_responses/stream.hpp"
#include "morv_inference/lm_invoker/wire/openai.hpp"
#include "platform/openai/client.hpp"
#include "platform/openai/events.hpp"
#include "platform/openai/responses.hpp"

namespace morv_inference::lm_invoker::internal::openai_responses {

using morv_inference::internal::optional_member;

using morv_core::Json;
using schema::LMOutput;
using wire_key = wire::openai::Key;

boost::asio::awaitable<LMOutput> invoke(platform::openai::AsyncOpenAI& client,
                                        const std::string& model, Json input,
                                        const RequestConfig& config,
                                        output_transformer::OutputTransformerChain& streamer,
                                        bool stream, const ParseOptions& options) {
  // `build_request_body` spelled out: a request without credentials to
  // resolve, as most are, then never suspends before it is sent.
  Json body = request_body(model, std::move(input), stream, config);
  if (has_unresolved_mcp_auth(body)) {
    co_await resolve_mcp_auth(body, config);
  }
  if (!stream) {
    Json response = co_await client.responses().create(std::move(body));
    co_return process_standard_output(response, options);
  }
  auto events = co_await client.responses().create_stream(std::move(body));
  co_return co_await process_streaming_output(events, streamer, options);
}

boost::asio::awaitable<std::int64_t> count_input_tokens(platform::openai::AsyncOpenAI& client,
                                                        const std::string& model, const Json& input,
                                                        const RequestConfig& config) {
  // The credentials are copied along because the references in the body's tools are indexes into
  // `mcp_auth`; with an empty vector `resolve_mcp_auth` would reject each of them.
  RequestConfig counted{Json::object(), config.mcp_auth};
  for (const auto& [name, value] : config.body.items()) {
    if (name != wire_key::INCLUDE) {
      counted.body[name] = value;
    }
  }
  // `std::nullopt` leaves the stream member out of the body altogether, whereas `false` would
  // write it.
  Json body = co_await build_request_body(model, input, std::nullopt, counted);
  Json result = co_await client.responses().input_tokens().count(std::move(body));
  const Json& tokens = optional_member(result, wire_key::INPUT_TOKENS);
  if (!tokens.is_number_integer()) {
    throw morv_core::ValueError("The token count response carries no 'input_tokens'.");
  }
  co_return tokens.get<std::int64_t>();
}

}  // namespace morv_inference::lm_invoker::internal::openai_responses
