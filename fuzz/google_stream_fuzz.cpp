// Gen AI streams from any server reached through a base URL: whatever the
// chunks hold and however the bytes are cut, the invoker's stream processing
// ends in an output or in one of the library's own errors, never in a raw
// JSON-library exception or a read outside a chunk.
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
#include "fuzz/padded_chunks.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/lm_invoker/google_lm_invoker.hpp"
#include "morv_inference/lm_invoker/internal/google/stream.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "platform/google_genai/stream.hpp"
#include "platform/http/byte_stream.hpp"

namespace {

namespace google = morv_inference::lm_invoker::internal::google;

// Read for its logger and its structured-output extraction only; it never
// makes a call.
const morv_inference::lm_invoker::BaseLMInvoker& invoker() {
  static const auto instance = [] {
    morv_inference::lm_invoker::GoogleInvokerArgs args;
    args.api_key = morv_core::SecretString("AIza-fuzz");
    return morv_inference::lm_invoker::GoogleLMInvoker::create("gemini-2.5-flash", std::move(args));
  }();
  return *instance;
}

morv_inference::lm_invoker::internal::TranslatorContext context_from(std::uint8_t choice) {
  return {.invoker = &invoker(),
          .has_response_schema = false,
          .has_function_tools = (choice & 1) != 0,
          .thinking_enabled = (choice & 2) != 0,
          .image_generation = (choice & 4) != 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morv_fuzz::StreamInput input =
      morv_fuzz::stream_input(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto context = context_from(input.choice);
  platform::google_genai::GenerateContentStream chunks(
      (input.choice & 8) != 0 ? morv_fuzz::padded_chunks(std::move(input.chunks))
                              : platform::http::ByteStream::from_chunks(std::move(input.chunks)));
  const morv_core::EventEmitter emitter({std::make_shared<morv_core::CollectingEventHandler>()});
  morv_inference::output_transformer::OutputTransformerChain streamer({}, emitter);
  morv_fuzz::run_expecting_library_errors(
      morv_fuzz::print_output(google::process_stream(chunks, streamer, context)));
  return 0;
}
