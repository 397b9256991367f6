#include "morv_inference/lm_invoker/internal/anthropic/stream.hpp"

#include <optional>
#include <string>

#include "morv_core/chunk.hpp"
#include "morv_inference/lm_invoker/wire/anthropic.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/events.hpp"
#include "platform/anthropic/message_stream.hpp"

namespace morv_inference::lm_invoker::internal::anthropic {

namespace {

using morv_core::Json;
using platform::anthropic::MessageStreamEvent;
using Kind = MessageStreamEvent::Kind;
using wire::anthropic::Key;
using wire::anthropic::OutputType;

std::string block_type(const Json& block) {
  if (!block.is_object()) {
    return {};
  }
  auto it = block.find(Key::TYPE);
  return it != block.end() && it->is_string() ? it->get<std::string>() : std::string();
}

boost::asio::awaitable<void> process_content_block_start(
    const std::string& block_id, const MessageStreamEvent& event,
    output_transformer::OutputTransformerChain& streamer) {
  const std::string type = block_type(event.content_block);
  if (type == OutputType::TEXT) {
    co_await streamer.emit(schema::ResponseEvent::start(block_id));
  } else if (type == OutputType::THINKING) {
    co_await streamer.emit(schema::ThinkingEvent::start(block_id));
  } else if (type == OutputType::SERVER_TOOL_USE) {
    co_await streamer.emit(schema::CodeEvent::start(block_id));
  }
}

// The delta's text, a view into the stream's buffers, is copied into the
// chain's record before this returns. Not a coroutine: the caller awaits
// only what the emitter leaves, and no frame of this step's. A delta of
// another kind emits nothing.
morv_core::Emission process_content_block_delta(
    const std::string& block_id, const MessageStreamEvent& event,
    output_transformer::OutputTransformerChain& streamer) {
  switch (event.delta_kind) {
    case MessageStreamEvent::DeltaKind::kText:
      return streamer.emit_content<schema::ResponseEvent>(block_id, event.delta());
    case MessageStreamEvent::DeltaKind::kThinking:
      return streamer.emit_content<schema::ThinkingEvent>(block_id, event.delta());
    case MessageStreamEvent::DeltaKind::kInputJson:
      return streamer.emit_content<schema::CodeEvent>(block_id, event.delta());
    default:
      return morv_core::Emission();
  }
}

}  // namespace

boost::asio::awaitable<schema::LMOutput> process_stream(
    platform::anthropic::MessageStream& events,
    output_transformer::OutputTransformerChain& streamer, const TranslatorContext& context) {
  schema::LMOutput output;
  std::string block_id;
  // Completed blocks and the message are read from the stream's snapshot.
  events.skip_snapshot_copies();
  for (;;) {
    // Most events are buffered already; taking those without suspending
    // saves a delta the stream's coroutine frames.
    // Each event is done with before the next is asked for, so it is read
    // into the last one's storage.
    const MessageStreamEvent* event = events.try_next_in_place();
    if (event == nullptr && (event = co_await events.next_in_place()) == nullptr) {
      break;
    }
    streamer.mark_first_chunk();
    // Deltas first: they are nearly every event of a stream.
    if (event->kind == Kind::kContentBlockDelta) {
      if (morv_core::Emission pending = process_content_block_delta(block_id, *event, streamer)) {
        co_await pending.rest();
      }
    } else if (event->kind == Kind::kContentBlockStart) {
      block_id = morv_core::make_uuid4();
      co_await process_content_block_start(block_id, *event, streamer);
    } else if (event->kind == Kind::kContentBlockStop) {
      // The stream checked that the block exists; nothing changes the
      // snapshot while the block is processed.
      const Json& block = events.snapshot().at("content").at(*event->index);
      co_await process_block(block, output, context, &streamer, block_id);
    } else if (event->kind == Kind::kMessageStop) {
      process_analytics(events.snapshot(), output, context);
    }
  }
  co_return postprocess_output(std::move(output));
}

}  // namespace morv_inference::lm_invoker::internal::anthropic
