// Gen AI streams from any server reached through a base URL: whatever the
// chunks hold and however the bytes are cut, the invoker's stream processing
// ends in an output or in one of the library's own errors, never in a raw
// JSON-library exception or a read outside a chunk.
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.hpp"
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

boost::asio::awaitable<void> process(
    platform::google_genai::GenerateContentStream& chunks,
    morv_inference::output_transformer::OutputTransformerChain& streamer,
    const morv_inference::lm_invoker::internal::TranslatorContext& context) {
  auto output = co_await google::process_stream(chunks, streamer, context);
  // Printing walks everything the chunks put in the output.
  (void)output.to_json().dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto context = context_from(morv_fuzz::take_byte(input));
  const std::string_view sizes = input.substr(0, std::min<std::size_t>(4, input.size()));
  input.remove_prefix(sizes.size());

  auto body = platform::http::ByteStream::from_chunks(morv_fuzz::chunks(input, sizes));
  platform::google_genai::GenerateContentStream chunks(std::move(body));
  const morv_core::EventEmitter emitter({std::make_shared<morv_core::CollectingEventHandler>()});
  morv_inference::output_transformer::OutputTransformerChain streamer({}, emitter);
  try {
    morv_fuzz::run(process(chunks, streamer, context));
  } catch (const std::exception& error) {
    if (!morv_fuzz::is_library_error(error))
      std::abort();
  }
  return 0;
}
