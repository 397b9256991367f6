// Anthropic message streams from any server reached through a base URL:
// whatever the events hold and however the bytes are cut, the invoker's
// stream processing ends in an output or in one of the library's own errors,
// never in a raw JSON-library exception or a read outside an event. Every
// event is recycled, as the invoker does, and every delta reaches a handler
// that keeps a copy, so reused storage is read back under the sanitizers.
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "fuzz/padded_chunks.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/lm_invoker/anthropic_lm_invoker.hpp"
#include "morv_inference/lm_invoker/internal/anthropic/stream.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "platform/anthropic/message_stream.hpp"
#include "platform/http/byte_stream.hpp"

namespace {

namespace anthropic = morv_inference::lm_invoker::internal::anthropic;

using morv_inference::lm_invoker::AnthropicLMInvoker;
using morv_inference::lm_invoker::internal::TranslatorContext;

// Read for its logger and settings only; it never makes a call.
const AnthropicLMInvoker& invoker() {
  static const auto made = AnthropicLMInvoker::create("claude-sonnet-4-6");
  return *made;
}

TranslatorContext context_from(std::uint8_t choice) {
  return {.invoker = &invoker(),
          .has_response_schema = (choice & 4) != 0,
          .has_function_tools = (choice & 2) != 0,
          .thinking_enabled = (choice & 1) != 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morv_fuzz::StreamInput input =
      morv_fuzz::stream_input(std::string_view(reinterpret_cast<const char*>(data), size));
  const TranslatorContext context = context_from(input.choice);
  platform::anthropic::MessageStream events(
      (input.choice & 8) != 0 ? morv_fuzz::padded_chunks(std::move(input.chunks))
                              : platform::http::ByteStream::from_chunks(std::move(input.chunks)));
  auto collector = std::make_shared<morv_core::CollectingEventHandler>();
  morv_inference::output_transformer::OutputTransformerChain streamer(
      {}, morv_core::EventEmitter({collector}));
  morv_fuzz::run_expecting_library_errors(
      morv_fuzz::print_output(anthropic::process_stream(events, streamer, context)));
  // Every kept copy still reads whole.
  for (const auto& event : collector->events()) {
    (void)event->to_json().dump();
  }
  return 0;
}
