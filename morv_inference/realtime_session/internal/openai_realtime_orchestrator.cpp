/*
 * Runs a conversation over an OpenAI realtime connection. The send loop resamples input audio and
 * appends it as base64, or creates a message from text; the receive loop reads server events and
 * turns them into output events. Function calls gather in `pending_calls_` until the text of the
 * answer is done, then move as one batch to `tool_call_queue_`, where a separate loop runs them
 * and returns the results. Running tools apart from the receive loop lets server events be handled
 * while a tool is still working.
 */
#include "morv_inference/realtime_session/internal/openai_realtime_orchestrator.hpp"

#include <exception>
#include <utility>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_inference/realtime_session/constants/audio.hpp"
#include "morv_inference/realtime_session/internal/conversation.hpp"
#include "morv_inference/realtime_session/internal/failure.hpp"
#include "morv_inference/realtime_session/wire/openai.hpp"
#include "platform/http/websocket_client.hpp"

namespace morv_inference::realtime_session::internal {

using boost::asio::awaitable;
using morv_core::Json;
using schema::RealtimeActivityType;
using schema::RealtimeBytes;
using schema::RealtimeDataType;
using schema::RealtimeEvent;
// Distinct names: other sessions of this folder alias their own wire words.
using OpenAIKey = wire::openai::Key;
using OpenAIInputType = wire::openai::InputType;
using OpenAIOutputType = wire::openai::OutputType;

namespace {

Json openai_text_item(std::string text) {
  return Json{
      {OpenAIKey::TYPE, OpenAIInputType::MESSAGE},
      {OpenAIKey::ROLE, OpenAIInputType::USER},
      {OpenAIKey::CONTENT,
       Json::array({Json{{OpenAIKey::TYPE, OpenAIKey::INPUT_TEXT}, {OpenAIKey::TEXT, text}}})}};
}

// Text may come as a string or as raw bytes; the bytes are taken over unchanged, with no check of
// their encoding.
std::string openai_event_text(const RealtimeEvent& event) {
  if (event.has_text()) {
    return event.text();
  }
  const RealtimeBytes& bytes = event.bytes();
  return std::string(bytes.begin(), bytes.end());
}

// What the model reads: the tool's output as it is when it is text, else its
// JSON text; a failure as the JSON text of the {"error": ...} object.
std::string openai_tool_output_text(const Json& result) {
  auto output = result.find(OpenAIKey::OUTPUT);
  if (output == result.end()) {
    return result.dump();
  }
  return output->is_string() ? output->get<std::string>() : output->dump();
}

// The text of `key`, empty when it is absent or null; none for another kind.
std::optional<std::string> openai_text_member(const Json& event, std::string_view key) {
  auto found = event.find(key);
  if (found == event.end() || found->is_null()) {
    return std::string();
  }
  if (!found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

}  // namespace

// The resampler is a member because it carries state from one chunk to the next; a fresh one per
// chunk would break the signal at the seams.
OpenAIRealtimeOrchestrator::OpenAIRealtimeOrchestrator(
    platform::openai::RealtimeConnection& connection, ConversationParts parts, RealtimeTools tools)
    : ConversationParts(std::move(parts)),
      connection(connection),
      tools_(std::move(tools)),
      resampler_(constants::InputAudioConfig::SAMPLE_RATE, wire::openai::kInputSampleRate,
                 constants::InputAudioConfig::CHANNELS) {}

awaitable<void> OpenAIRealtimeOrchestrator::start() {
  ConversationLoops loops;
  loops.send_loop = [this] { return _send_model_input(); };
  loops.receive_loop = [this] {
    // `far_side_end_` is shared with `_send_model_input`, which passes it to
    // `send_until_termination`, so both loops refer to the same record of the far side's end.
    return terminate_on_exit(*input_queue, far_side_end_, _receive_model_output());
  };
  loops.output_loop = [this] { return _stream_output(); };
  // Without tools the loop is not started; `handle_server_event` makes the same test, so no calls
  // pile up with nobody to run them.
  if (!tools_.empty()) {
    loops.extra_loops.push_back([this] { return _execute_tool_calling(); });
  }
  co_await converse(std::move(loops));
}

awaitable<void> OpenAIRealtimeOrchestrator::_send_model_input() {
  co_await send_until_termination(
      *input_queue, [this](RealtimeEvent event) { return send_input(std::move(event)); },
      [this] { return connection.close(); }, [this] { return flush_input_audio(); },
      &far_side_end_);
}

awaitable<void> OpenAIRealtimeOrchestrator::flush_input_audio() {
  // Samples the resampler still holds back would otherwise be missing from the end of the user's
  // speech.
  const std::string tail = resampler_.flush();
  if (!tail.empty()) {
    co_await connection.input_audio_buffer_append(morv_core::base64_encode(tail));
  }
}

awaitable<void> OpenAIRealtimeOrchestrator::send_input(RealtimeEvent event) {
  if (event.data_type == RealtimeDataType::kText) {
    // The message is created before the response is requested, so that the answer takes it into
    // account. Audio is merely appended and requests no response here.
    Json item = openai_text_item(openai_event_text(event));
    co_await connection.conversation_item_create(std::move(item));
    co_await connection.response_create();
  } else if (event.data_type == RealtimeDataType::kAudio && event.has_bytes() &&
             !event.bytes().empty()) {
    const RealtimeBytes& pcm = event.bytes();
    std::string resampled =
        resampler_.process(std::string_view(reinterpret_cast<const char*>(pcm.data()), pcm.size()));
    // A short chunk may yield nothing yet; its samples then come out with a later chunk or with
    // the flush.
    if (!resampled.empty()) {
      co_await connection.input_audio_buffer_append(morv_core::base64_encode(resampled));
    }
  }
}

awaitable<void> OpenAIRealtimeOrchestrator::_receive_model_output() {
  for (;;) {
    std::optional<std::string_view> message = co_await connection.receive_view();
    if (!message) {
      break;
    }
    // The event is parsed inside the received buffer, so it is handled to its end before the next
    // message is received. A message that cannot be read, or whose type is not text, costs a
    // warning and not the session.
    if (!reader_.read_in_place(*message, platform::http::kWebSocketMessagePadding) ||
        !reader_.type().is_text()) {
      logger.warning("Skipping a server message that is not a JSON event.");
      continue;
    }
    co_await handle_server_event();
  }
}

awaitable<void> OpenAIRealtimeOrchestrator::handle_server_event() {
  const std::string_view type = reader_.type().text;
  if (type == OpenAIOutputType::OUTPUT_AUDIO) {
    RealtimeBytes audio = _decode_audio(reader_.delta());
    // Empty covers both a missing delta and one that failed to decode; neither produces an event.
    if (!audio.empty()) {
      output_queue->put_nowait(RealtimeEvent::output_audio(std::move(audio)));
    }
  } else if (type == OpenAIOutputType::OUTPUT_TEXT) {
    const platform::RealtimeEventReader::Member& delta = reader_.delta();
    if (delta.is_text() && !delta.text.empty()) {
      output_queue->put_nowait(RealtimeEvent::output_text(std::string(delta.text)));
    }
  } else if (type == OpenAIOutputType::TEXT_DONE) {
    output_queue->put_nowait(RealtimeEvent::activity(RealtimeActivityType::kTextComplete));
    // The exchange hands over the whole batch and leaves an empty list for the next answer. An
    // answer without calls queues nothing, so the tool loop is not woken for it.
    if (!pending_calls_.empty()) {
      tool_call_queue_.put_nowait(std::exchange(pending_calls_, {}));
    }
  } else if (type == OpenAIOutputType::SPEECH_STARTED) {
    // The far side cancels its answer when the user speaks over it; what is
    // still queued here belongs to that answer.
    co_await state->set_interruption(true);
    // Queued after the state is set, so the output loop cannot reach this marker before the
    // interruption is in force.
    output_queue->put_nowait(RealtimeEvent::activity(RealtimeActivityType::kInterruption));
  } else if (type == OpenAIOutputType::FUNCTION_CALL_DONE && !tools_.empty()) {
    collect_tool_call(reader_.json());
  }
}

// An absent, null or empty delta is normal and gives no bytes without a word. A delta of another
// kind, or text that is not strict base64, gives no bytes and a warning.
RealtimeBytes OpenAIRealtimeOrchestrator::_decode_audio(
    const platform::RealtimeEventReader::Member& delta) const {
  using Kind = platform::RealtimeEventReader::Member::Kind;
  if (delta.kind == Kind::kAbsent || delta.kind == Kind::kNull ||
      (delta.is_text() && delta.text.empty())) {
    return {};
  }
  // Decoded once, straight into the event's bytes.
  RealtimeBytes audio(delta.is_text() ? morv_core::base64_decoded_capacity(delta.text) : 0);
  const std::optional<std::size_t> size =
      delta.is_text() ? morv_core::base64_decode_strict_into(delta.text, audio.data())
                      : std::nullopt;
  if (!size) {
    logger.warning("Unable to decode audio payload.");
    return {};
  }
  // The buffer was sized for the largest possible result; the decoder reports the real size.
  // "AAA=" has four characters but holds two bytes.
  audio.resize(*size);
  return audio;
}

awaitable<void> OpenAIRealtimeOrchestrator::_stream_output() {
  // The last argument is true here, unlike in a session without interruptions:
  // `handle_server_event` sets the state that this filter relies on.
  co_await stream_output(*output_queue, output_streamers, *state, true);
}

// Records a call without running it. A call_id or name that is absent or null is accepted as an
// empty text; one of another kind drops the call.
void OpenAIRealtimeOrchestrator::collect_tool_call(const Json& event) {
  const std::optional<std::string> call_id = openai_text_member(event, OpenAIKey::CALL_ID);
  const std::optional<std::string> name = openai_text_member(event, OpenAIKey::NAME);
  if (!call_id || !name) {
    logger.warning("Skipping a function call whose call_id or name is not text.");
    return;
  }
  Json arguments = Json::object();
  // Arguments that are absent, empty or not text leave the empty object, which suits a tool
  // without parameters. The text "{}" gives the same, while "[1]" parses but ends as null below.
  const Json text = event.value(OpenAIKey::ARGUMENTS, Json());
  if (text.is_string() && !text.get_ref<const std::string&>().empty()) {
    try {
      arguments = morv_core::parse_json(text.get_ref<const std::string&>());
    } catch (const morv_core::JSONDecodeError&) {
      arguments = nullptr;
    } catch (const morv_core::RecursionError&) {
      arguments = nullptr;
    }
  }
  // Arguments that are no JSON object reach the tool run as null, which
  // reports the failure to the model instead of leaving it waiting.
  if (!arguments.is_object()) {
    arguments = nullptr;
  }
  pending_calls_.push_back(
      morv_inference::schema::ToolCall{*call_id, *name, std::move(arguments), std::nullopt});
}

// Gives {"output": ...} on success and {"error": ...} on failure. Apart from cancellation, a
// tool's exception does not leave this method, so one failing tool does not end the conversation.
awaitable<Json> OpenAIRealtimeOrchestrator::run_tool(const morv_inference::schema::ToolCall& call) {
  const std::string failed = "Tool '" + call.name + "' execution failed";
  const morv_core::Tool* tool = tools_.find(call.name);
  try {
    // An unknown tool or null arguments throw inside the `try`, so they are logged and answered
    // just like a tool that failed while running.
    if (tool == nullptr || !call.args.is_object()) {
      throw morv_core::ValueError(failed);
    }
    Json output = co_await tool->invoke(call.args);
    co_return Json{{OpenAIKey::OUTPUT, std::move(output)}};
  } catch (...) {
    // Cancellation has to pass through; reporting it as a tool failure would keep the loop running
    // after it was told to stop.
    if (morv_core::is_cancellation(std::current_exception())) {
      throw;
    }
    log_tool_failure(logger, call.name, std::current_exception());
  }
  co_return Json{{"error", failed}};
}

awaitable<void> OpenAIRealtimeOrchestrator::_execute_tool_calling() {
  for (;;) {
    std::vector<morv_inference::schema::ToolCall> calls = co_await tool_call_queue_.get();
    // Calls run one after another, so results are sent in the order in which the calls were
    // collected.
    for (const morv_inference::schema::ToolCall& call : calls) {
      output_queue->put_nowait(
          RealtimeEvent::activity(RealtimeActivityType::kToolCall,
                                  Json{{"id", call.id}, {"name", call.name}, {"args", call.args}}));
      Json result = co_await run_tool(call);
      // The model gets the result as text, tied to its request by the call_id; the output event
      // below carries the JSON value itself.
      Json output_item{{OpenAIKey::TYPE, OpenAIInputType::FUNCTION_CALL_OUTPUT},
                       {OpenAIKey::CALL_ID, call.id},
                       {OpenAIKey::OUTPUT, openai_tool_output_text(result)}};
      co_await connection.conversation_item_create(std::move(output_item));
      output_queue->put_nowait(RealtimeEvent::activity(RealtimeActivityType::kToolCallComplete,
                                                       Json{{OpenAIKey::OUTPUT, result}}));
    }
    // One response is requested for the whole batch: two calls send two results and then a single
    // request, so the model answers with both at hand.
    if (!calls.empty()) {
      co_await connection.response_create();
    }
  }
}

}  // namespace morv_inference::realtime_session::internal
