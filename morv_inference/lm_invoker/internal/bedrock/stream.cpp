#include "morv_inference/lm_invoker/internal/bedrock/stream.hpp"

#include <optional>
#include <string>

#include "morv_core/chunk.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_inference/lm_invoker/wire/bedrock.hpp"
#include "morv_inference/output_transformer/output_transformer_chain.hpp"
#include "morv_inference/schema/events.hpp"
#include "platform/aws/bedrock_runtime.hpp"
#include "platform/aws/converse_delta.hpp"
#include "platform/http/transport_error.hpp"
#include "platform/json_reader.hpp"

namespace morv_inference::lm_invoker::internal::bedrock {

namespace {

using morv_core::Json;
using output_transformer::OutputTransformerChain;
using wire::bedrock::Key;
using wire::bedrock::OutputType;

[[noreturn]] void malformed(std::string_view type, const std::string& what) {
  throw platform::http::transport_error(platform::http::class_path::kRemoteProtocolError,
                                        "Malformed " + std::string(type) + " event: " + what + ".");
}

Json payload_of(const platform::aws::ConverseStreamEventView& event) {
  try {
    Json payload = platform::read_json(event.payload);
    if (!payload.is_object()) {
      malformed(event.type, "the payload is not an object");
    }
    return payload;
  } catch (const morv_core::ValueError& error) {
    malformed(event.type, std::string("the payload is not JSON (") + error.what() + ")");
  } catch (const morv_core::RecursionError& error) {
    malformed(event.type, std::string("the payload nests too deep (") + error.what() + ")");
  }
}

const Json* object_member(const Json& object, std::string_view name) {
  auto it = object.find(name);
  return it != object.end() && it->is_object() ? &*it : nullptr;
}

// The block that is open: its text and its event id, or the tool use it
// collects input for.
struct OpenBlock {
  std::string id;
  std::string text;
  std::optional<std::string> tool_use_id;
  std::string tool_name;
  std::string tool_input;
};

void open_tool_use(const platform::aws::ConverseStreamEventView& event, OpenBlock& block) {
  const Json payload = payload_of(event);
  const Json* start = object_member(payload, Key::START);
  const Json* tool_use = start != nullptr ? object_member(*start, OutputType::TOOL_USE) : nullptr;
  if (tool_use == nullptr) {
    return;  // a block of another kind; its deltas say what it holds
  }
  const auto id = tool_use->find(Key::TOOL_USE_ID);
  const auto name = tool_use->find(Key::NAME);
  if (id == tool_use->end() || !id->is_string() || name == tool_use->end() || !name->is_string()) {
    malformed(event.type, "its tool use has no \"toolUseId\" or \"name\"");
  }
  block.tool_use_id = id->get<std::string>();
  block.tool_name = name->get<std::string>();
  block.tool_input.clear();
}

// A delta's tool input, once its text has gone out.
void add_tool_input(const platform::aws::ConverseStreamEventView& event,
                    std::optional<std::string_view> tool_input, OpenBlock& block) {
  if (!tool_input)
    return;
  if (!block.tool_use_id) {
    malformed(event.type, "tool input arrived with no tool use open");
  }
  block.tool_input += *tool_input;
}

boost::asio::awaitable<void> close_block(OpenBlock& block, schema::LMOutput& output,
                                         OutputTransformerChain& streamer) {
  if (!block.text.empty()) {
    co_await streamer.emit(schema::ResponseEvent::end(block.id));
    output.add_text(std::move(block.text));
    block.text.clear();
    block.id.clear();
  }
  if (block.tool_use_id) {
    Json args = morv_core::parse_json(block.tool_input.empty() ? "{}" : block.tool_input);
    output.add_tool_call(
        schema::ToolCall::create(std::move(*block.tool_use_id), block.tool_name, std::move(args)));
    block.tool_use_id.reset();
    block.tool_name.clear();
    block.tool_input.clear();
  }
}

}  // namespace

boost::asio::awaitable<schema::LMOutput> process_stream(platform::aws::ConverseEventStream& events,
                                                        OutputTransformerChain& streamer,
                                                        const TranslatorContext& context) {
  schema::LMOutput output;
  OpenBlock block;
  platform::aws::ConverseDeltaReader reader;
  for (;;) {
    // Most messages are buffered whole already; taking those without
    // suspending saves each the stream's coroutine frame. Each is read where
    // it arrived and done with before the next is asked for.
    auto event = events.try_next_view();
    if (!event && !(event = co_await events.next_view()))
      break;
    streamer.mark_first_chunk();
    // Deltas first: they are what a stream is mostly made of, and their
    // kind is as long as a block start's.
    const std::string_view type = event->type;
    if (type == OutputType::CONTENT_BLOCK_DELTA) {
      // Read in the loop rather than in a coroutine of its own, which each
      // delta would pay a frame for.
      const platform::aws::ConverseDelta delta = reader.read_in_place(event->payload);
      if (!delta.text.empty()) {
        if (block.text.empty()) {
          block.id = morv_core::make_uuid4();
          co_await streamer.emit(schema::ResponseEvent::start(block.id));
        }
        block.text += delta.text;
        if (morv_core::Emission pending =
                streamer.emit_content<schema::ResponseEvent>(block.id, delta.text)) {
          co_await pending.rest();
        }
      }
      add_tool_input(*event, delta.tool_input, block);
    } else if (type == OutputType::CONTENT_BLOCK_START) {
      open_tool_use(*event, block);
    } else if (type == OutputType::CONTENT_BLOCK_STOP) {
      co_await close_block(block, output, streamer);
    } else if (type == OutputType::MESSAGE_STOP) {
      process_finish_details(payload_of(*event), output);
    } else if (type == OutputType::METADATA) {
      process_token_usage(payload_of(*event), output, context);
    }
  }
  co_return output;
}

}  // namespace morv_inference::lm_invoker::internal::bedrock
