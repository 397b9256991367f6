// Responses streams from any server reached through a base URL: whatever the
// events hold and however the bytes are cut, the invoker's stream processing
// ends in an output or in one of the library's own errors, never in a raw
// JSON-library exception or a read outside an event. Each event the stream
// lets through, read in place or not, builds its JSON and agrees with it.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "fuzz/padded_chunks.hpp"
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

// An event the reader accepted is one the full parser accepts: its JSON
// cannot fail, and a string "type" or "delta" in it is the event's own.
boost::asio::awaitable<void> check_event(
    const platform::openai::ServerEvent& event,
    morv_inference::output_transformer::OutputTransformerChain&) {
  try {
    const morv_core::Json& json = event.json();
    const auto type = json.find("type");
    const auto delta = json.find("delta");
    if ((type != json.end() && type->is_string() && *type != event.type()) ||
        event.delta_view().has_value() != (delta != json.end() && delta->is_string()) ||
        (event.delta_view() && *event.delta_view() != delta->get_ref<const std::string&>())) {
      std::abort();
    }
  } catch (...) {
    std::abort();
  }
  co_return;
}

const std::vector<morv_inference::lm_invoker::StreamingHooks> kHooks = {check_event};

TranslatorContext context_from(std::uint8_t choice) {
  const bool structured = (choice & 4) != 0;
  return {.invoker = &invoker(structured),
          .has_response_schema = structured,
          .has_function_tools = (choice & 2) != 0,
          .thinking_enabled = (choice & 1) != 0,
          .streaming_hooks = &kHooks};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morv_fuzz::StreamInput input =
      morv_fuzz::stream_input(std::string_view(reinterpret_cast<const char*>(data), size));
  const TranslatorContext context = context_from(input.choice);
  platform::openai::EventStream events(
      (input.choice & 8) != 0 ? morv_fuzz::padded_chunks(std::move(input.chunks))
                              : platform::http::ByteStream::from_chunks(std::move(input.chunks)));
  morv_inference::output_transformer::OutputTransformerChain streamer({});
  morv_fuzz::run_expecting_library_errors(
      morv_fuzz::print_output(responses::process_stream(events, streamer, context)));
  return 0;
}
