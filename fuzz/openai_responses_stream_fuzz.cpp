// Responses streams from any server reached through a base URL: whatever the
// events hold and however the bytes are cut, the invoker's stream processing
// ends in an output or in one of the library's own errors, never in a raw
// JSON-library exception or a read outside an event.
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "morv_inference/lm_invoker/internal/openai_responses/stream.hpp"
#include "morv_inference/lm_invoker/openai_lm_invoker.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "platform/http/byte_stream.hpp"
#include "platform/openai/events.hpp"

namespace {

namespace responses = morv_inference::lm_invoker::internal::openai_responses;

using morv_inference::lm_invoker::OpenAILMInvoker;
using morv_inference::lm_invoker::internal::TranslatorContext;

// Read for their response schema and logger only; they never make a call.
const OpenAILMInvoker& invoker(bool structured) {
  static const auto plain = OpenAILMInvoker::create("gpt-5-nano");
  static const auto with_schema = [] {
    morv_inference::lm_invoker::LMInvokerOptions options;
    options.response_schema =
        morv_inference::schema::ResponseSchema(morv_core::Json{{"type", "object"}});
    return OpenAILMInvoker::create("gpt-5-nano", {}, std::move(options));
  }();
  return structured ? *with_schema : *plain;
}

TranslatorContext context_from(std::uint8_t choice) {
  const bool structured = (choice & 4) != 0;
  return {.invoker = &invoker(structured),
          .has_response_schema = structured,
          .has_function_tools = (choice & 2) != 0,
          .thinking_enabled = (choice & 1) != 0};
}

boost::asio::awaitable<void> process(
    platform::openai::EventStream& events,
    morv_inference::output_transformer::OutputTransformerChain& streamer,
    const TranslatorContext& context) {
  auto output = co_await responses::process_stream(events, streamer, context);
  // Printing walks everything the events put in the output.
  (void)output.to_json().dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const TranslatorContext context = context_from(morv_fuzz::take_byte(input));
  const std::string_view sizes = input.substr(0, std::min<std::size_t>(4, input.size()));
  input.remove_prefix(sizes.size());

  auto body = platform::http::ByteStream::from_chunks(morv_fuzz::chunks(input, sizes));
  platform::openai::EventStream events(std::move(body));
  morv_inference::output_transformer::OutputTransformerChain streamer({});
  try {
    morv_fuzz::run(process(events, streamer, context));
  } catch (const std::exception& error) {
    if (!morv_fuzz::is_library_error(error))
      std::abort();
  }
  return 0;
}
