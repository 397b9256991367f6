// Anthropic message streams from any server reached through a base URL:
// whatever the events hold and however the bytes are cut, the invoker's
// stream processing ends in an output or in one of the library's own errors,
// never in a raw JSON-library exception or a read outside an event. Every
// event is recycled, as the invoker does, and every delta reaches a handler
// that keeps a copy, so reused storage is read back under the sanitizers.
// The stream read event by event gives the same events, and ends the same
// way, whether each event is its own value or is read into the one before
// (its delta's text a view into the stream's buffers).
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "fuzz/padded_chunks.hpp"
#include "morv_core/event_emitter.hpp"
#include "morv_inference/lm_invoker/anthropic_lm_invoker.hpp"
#include "morv_inference/lm_invoker/internal/anthropic/stream.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "platform/anthropic/message_stream.hpp"
#include "platform/http/byte_stream.hpp"
#include "tests/support/read_in_place.hpp"

namespace {

namespace anthropic = morv_inference::lm_invoker::internal::anthropic;

using morv_inference::lm_invoker::AnthropicLMInvoker;
using morv_inference::lm_invoker::internal::TranslatorContext;
using platform::anthropic::MessageStream;
using platform::anthropic::MessageStreamEvent;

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

platform::http::ByteStream body_of(std::vector<std::string> chunks, bool padded) {
  return padded ? morv_fuzz::padded_chunks(std::move(chunks))
                : platform::http::ByteStream::from_chunks(std::move(chunks));
}

// What a reader sees of an event, taken before the next one is asked for.
struct Seen {
  std::string type;
  MessageStreamEvent::Kind kind;
  std::optional<std::size_t> index;
  morv_core::Json content_block;
  std::string delta_type;
  MessageStreamEvent::DeltaKind delta_kind;
  std::string text;
  morv_core::Json message;

  explicit Seen(const MessageStreamEvent& event)
      : type(event.type),
        kind(event.kind),
        index(event.index),
        content_block(event.content_block),
        delta_type(event.delta_type),
        delta_kind(event.delta_kind),
        text(event.delta()),
        message(event.message) {}

  bool operator==(const Seen&) const = default;
};

struct Outcome {
  std::vector<Seen> events;
  // The message of the error the stream raised, if any.
  std::optional<std::string> raised;

  bool operator==(const Outcome&) const = default;
};

boost::asio::awaitable<void> drain(MessageStream& stream, Outcome& outcome, bool in_place) {
  if (in_place) {
    co_await morv_test::read_in_place(
        stream, [&](const MessageStreamEvent& event) { outcome.events.emplace_back(event); });
    co_return;
  }
  while (auto event = co_await stream.next()) {
    outcome.events.emplace_back(*event);
  }
}

Outcome read_events(std::vector<std::string> chunks, bool padded, bool in_place) {
  MessageStream stream(body_of(std::move(chunks), padded));
  Outcome outcome;
  try {
    morv_fuzz::run(drain(stream, outcome, in_place));
  } catch (const std::exception& error) {
    if (!morv_fuzz::is_library_error(error))
      std::abort();
    outcome.raised = error.what();
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  morv_fuzz::StreamInput input =
      morv_fuzz::stream_input(std::string_view(reinterpret_cast<const char*>(data), size));
  const bool padded = (input.choice & 8) != 0;
  if (read_events(input.chunks, padded, true) != read_events(input.chunks, padded, false))
    std::abort();

  const TranslatorContext context = context_from(input.choice);
  MessageStream events(body_of(std::move(input.chunks), padded));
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
