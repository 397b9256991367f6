/*
 * Turns the service's server events into typed events on an output transformer chain while the
 * answer arrives, and returns the finished output at the end. One loop reads an event, throws if
 * it reports an error, and otherwise sorts it: text, thinking and code steps are routed to the
 * chain under a shared block id, finished items may become activities, and a terminal event fills
 * the output. Caller-supplied hooks then see the same event. Events are read into reused storage,
 * so whatever refers to one must be finished with before the next is read.
 */
#include "morv_inference/lm_invoker/internal/openai_responses/stream.hpp"

#include <optional>
#include <string>
#include <vector>

#include "morv_core/chunk.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/lm_invoker/wire/openai.hpp"
#include "morv_inference/schema/activity.hpp"
#include "morv_inference/schema/events.hpp"
#include "platform/openai/errors.hpp"
#include "platform/openai/events.hpp"

namespace morv_inference::lm_invoker::internal::openai_responses {

using morv_inference::internal::has_type;
using morv_inference::internal::key;
using morv_inference::internal::optional_member;

using morv_core::Json;
using schema::LMOutput;
using wire_key = wire::openai::Key;
using OutputType = wire::openai::OutputType;

// Emits at most one activity for a finished output item. An item of a type not tested here leaves
// `activity` empty, so nothing is emitted and no error is raised.
boost::asio::awaitable<void> process_stream_activity(
    const Json& item, output_transformer::OutputTransformerChain& streamer) {
  std::optional<schema::Activity> activity;
  if (has_type(item, OutputType::WEB_SEARCH_CALL)) {
    // A search item whose action is null is passed over without an event, since there is nothing
    // to build the activity from.
    const Json& action = optional_member(item, wire_key::ACTION);
    if (!action.is_null()) {
      activity = schema::Activity::from_json(action);
    }
  } else if (has_type(item, OutputType::MCP_LIST_TOOLS)) {
    // Only the name and description of each tool are kept; other members, such as an input schema,
    // are dropped. When the listing is not an array the activity is still emitted, with an empty
    // list.
    Json tools = Json::array();
    const Json& listed = optional_member(item, wire_key::TOOLS);
    if (listed.is_array()) {
      for (const auto& tool : listed) {
        tools.push_back(
            {{key(wire_key::NAME), optional_member(tool, wire_key::NAME)},
             {key(wire_key::DESCRIPTION), optional_member(tool, wire_key::DESCRIPTION)}});
      }
    }
    activity =
        schema::Activity::create(schema::ActivityType::kMcpListTools,
                                 {{"server_name", optional_member(item, wire_key::SERVER_LABEL)},
                                  {"tools", std::move(tools)}});
  } else if (has_type(item, OutputType::MCP_CALL)) {
    // The arguments go through `parse_arguments`, while the server label and tool name are passed
    // on as the item holds them.
    activity = schema::Activity::create(
        schema::ActivityType::kMcpCall,
        {{"server_name", optional_member(item, wire_key::SERVER_LABEL)},
         {"tool_name", optional_member(item, wire_key::NAME)},
         {"args", parse_arguments(optional_member(item, wire_key::ARGUMENTS))}});
  }
  if (activity) {
    // The activity gets an id of its own, so one that arrives between two deltas leaves the block
    // id held by `process_stream` unchanged.
    auto event = schema::ActivityEvent::from_activity(morv_core::make_uuid4(), activity);
    co_await streamer.emit(std::move(event));
  }
}

namespace {

enum class BlockKind { kResponse, kThinking, kCode };
enum class BlockStep { kStart, kContent, kEnd };

// Splits an event type into what the block holds and where in its life the event falls, so
// `emit_block` can pick the event class from one and the call from the other.
struct StreamRoute {
  BlockKind kind;
  BlockStep step;
};

// Deltas first: they are nearly every event of a stream.
std::optional<StreamRoute> route_of(std::string_view type) {
  // Refusal text shares the response kind, so a reader of the chain receives it as response
  // events.
  if (type == OutputType::TEXT_DELTA || type == OutputType::REFUSAL_DELTA)
    return StreamRoute{BlockKind::kResponse, BlockStep::kContent};
  if (type == OutputType::REASONING_DELTA)
    return StreamRoute{BlockKind::kThinking, BlockStep::kContent};
  if (type == OutputType::CODE_INTERPRETER_CALL_DELTA)
    return StreamRoute{BlockKind::kCode, BlockStep::kContent};
  if (type == OutputType::TEXT_ADDED)
    return StreamRoute{BlockKind::kResponse, BlockStep::kStart};
  if (type == OutputType::REASONING_ADDED)
    return StreamRoute{BlockKind::kThinking, BlockStep::kStart};
  if (type == OutputType::CODE_INTERPRETER_CALL_IN_PROGRESS)
    return StreamRoute{BlockKind::kCode, BlockStep::kStart};
  if (type == OutputType::TEXT_DONE)
    return StreamRoute{BlockKind::kResponse, BlockStep::kEnd};
  if (type == OutputType::REASONING_DONE)
    return StreamRoute{BlockKind::kThinking, BlockStep::kEnd};
  if (type == OutputType::CODE_INTERPRETER_CALL_DONE)
    return StreamRoute{BlockKind::kCode, BlockStep::kEnd};
  if (type == OutputType::REFUSAL_DONE)
    return StreamRoute{BlockKind::kResponse, BlockStep::kEnd};
  // No route is not an error: `process_stream` goes on to test for finished items and terminal
  // events, and an unknown type still reaches the hooks.
  return std::nullopt;
}

// Any step but a start gives an end event, so a content step must not get here; `emit_block_event`
// returns before that.
template <class EventType>
EventType block_event(BlockStep step, const std::string& id) {
  return step == BlockStep::kStart ? EventType::start(id) : EventType::end(id);
}

template <class EventType>
morv_core::Emission emit_block_event(output_transformer::OutputTransformerChain& streamer,
                                     BlockStep step, const std::string& id,
                                     const platform::openai::ServerEvent& event) {
  // The caller checked that a content step's event has its text.
  if (step == BlockStep::kContent) {
    return streamer.emit_content<EventType>(id, *event.delta_view());
  }
  // Start and end events carry no delta, so they take the ordinary `emit`, wrapped so that both
  // paths return the same type.
  return morv_core::Emission(streamer.emit(block_event<EventType>(step, id)));
}

// Not a coroutine: the delta text goes straight from the event to the
// chain's record, and the caller awaits only what the emitter leaves, and no
// frame of this step's.
morv_core::Emission emit_block(output_transformer::OutputTransformerChain& streamer,
                               StreamRoute route, const std::string& id,
                               const platform::openai::ServerEvent& event) {
  switch (route.kind) {
    case BlockKind::kResponse:
      return emit_block_event<schema::ResponseEvent>(streamer, route.step, id, event);
    case BlockKind::kThinking:
      return emit_block_event<schema::ThinkingEvent>(streamer, route.step, id, event);
    // Code leaves the switch for the return below it, which gives the function a return value on
    // every path.
    case BlockKind::kCode:
      break;
  }
  return emit_block_event<schema::CodeEvent>(streamer, route.step, id, event);
}

// The member an event of this type cannot do without, as a mapping; an event
// that lacks it is the server's fault, never a reason to guess.
const Json& required_object(const platform::openai::ServerEvent& event, std::string_view name) {
  // A member of the wrong type, such as a string or null, is refused like a missing one. The
  // result is a reference, to be used before the next event is read.
  const Json& value = optional_member(event.json(), name);
  if (!value.is_object()) {
    throw platform::openai::connection_error("Malformed stream event: '" + event.type() +
                                             "' carries no '" + std::string(name) + "' object.");
  }
  return value;
}

// Must run before `emit_block` for a content step, because `emit_block_event` dereferences the
// delta view without a check of its own.
void require_delta(const platform::openai::ServerEvent& event) {
  if (!event.delta_view()) {
    throw platform::openai::connection_error("Malformed stream event: '" + event.type() +
                                             "' carries no text 'delta'.");
  }
}

}  // namespace

boost::asio::awaitable<LMOutput> process_stream(
    platform::openai::EventStream& events, output_transformer::OutputTransformerChain& streamer,
    const TranslatorContext& context) {
  // Static so that `hooks` can bind to a lasting empty list when the context has none; the loop
  // below then needs no null test.
  static const std::vector<StreamingHooks> kNoHooks;
  const std::vector<StreamingHooks>& hooks =
      context.streaming_hooks != nullptr ? *context.streaming_hooks : kNoHooks;
  LMOutput output;
  std::string block_id;
  bool terminated = false;
  for (;;) {
    // Most events are buffered already; taking those without suspending
    // saves a delta the stream's coroutine frames. Each event is done with
    // before the next is asked for, so it is read into the last one's
    // storage.
    const platform::openai::ServerEvent* event = events.try_next_in_place();
    // The awaiting read runs only when no event was ready. A null from that second read means the
    // stream has ended.
    if (event == nullptr && (event = co_await events.next_in_place()) == nullptr) {
      break;
    }
    const std::string& type = event->type();
    // Both error checks come before `mark_first_chunk`, so a stream that opens with a failure
    // never marks a first chunk.
    if (type == OutputType::ERROR) {
      throw build_embedded_error(event->json());
    }
    if (type == OutputType::FAILED) {
      // The response object is required, but its error member may be absent;
      // `build_embedded_error` then gets whatever `optional_member` yields for it.
      throw build_embedded_error(
          optional_member(required_object(*event, wire_key::RESPONSE), wire_key::ERROR));
    }
    streamer.mark_first_chunk();
    if (auto route = route_of(type)) {
      // A start always takes a new id; content and end steps reuse the current one. For example,
      // start, delta, delta, end share id A, and the next start moves to B. A delta with no start
      // before it gets an id made on the spot, which later steps keep until a start arrives.
      if (route->step == BlockStep::kStart || block_id.empty()) {
        block_id = morv_core::make_uuid4();
      }
      if (route->step == BlockStep::kContent) {
        require_delta(*event);
      }
      // The emission tests true only when work is left to await, so a delta that was handled at
      // once costs no suspension. What is left is awaited here, before the event's storage is
      // reused.
      if (morv_core::Emission pending = emit_block(streamer, *route, block_id, *event)) {
        co_await pending.rest();
      }
    } else if (type == OutputType::ITEM_DONE) {
      co_await process_stream_activity(required_object(*event, wire_key::ITEM), streamer);
    } else if (type == OutputType::COMPLETED || type == OutputType::INCOMPLETE) {
      // An incomplete response is a normal ending too: its output is collected and returned, not
      // thrown. The loop does not stop here but reads on until the stream ends, so hooks also see
      // any later events.
      process_output_components(required_object(*event, wire_key::RESPONSE), output, context);
      terminated = true;
    }
    // Hooks run after the built-in handling and one at a time, so what they emit follows the
    // event's own output. An event that made the code above throw never reaches them.
    for (const auto& hook : hooks) {
      co_await hook(*event, streamer);
    }
  }
  if (!terminated) {
    // A stream cut short would otherwise pass for an empty answer.
    throw platform::openai::connection_error(
        "The response stream ended before its terminal event.");
  }
  co_return output;
}

}  // namespace morv_inference::lm_invoker::internal::openai_responses
