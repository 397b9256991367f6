/*
 * Carries one conversation between the websocket and the shared input and output queues. Each
 * incoming message goes through _handle_message, which serves the frequent deltas straight from
 * the reader and sends the rest through the parsed tree to _process_model_output. Tool calls cross
 * from one loop to another: the receiving side gathers them in _pending_tool_calls until the
 * response is done, then passes the batch through tool_call_queue to _execute_tool_calling. The
 * resamplers keep samples between chunks, so audio must reach them in order and be flushed at its
 * end.
 */
#include "morv_inference/realtime_session/internal/xai_realtime_orchestrator.hpp"

#include <functional>
#include <utility>

#include "morv_core/base64.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json_depth.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_inference/internal/provider_json.hpp"
#include "morv_inference/realtime_session/constants/audio.hpp"
#include "morv_inference/realtime_session/internal/conversation.hpp"
#include "morv_inference/realtime_session/internal/failure.hpp"
#include "morv_inference/realtime_session/internal/xai_audio_format.hpp"
#include "morv_inference/realtime_session/wire/xai.hpp"
#include "platform/http/websocket_client.hpp"

namespace morv_inference::realtime_session::internal {

using boost::asio::awaitable;
using morv_core::Json;
using morv_inference::internal::is_truthy;
using morv_inference::internal::optional_member;
using morv_inference::schema::ToolCall;
using schema::RealtimeActivityType;
using schema::RealtimeBytes;
using schema::RealtimeDataType;
using schema::RealtimeEvent;
using XaiEventType = wire::xai::EventType;
using XaiKey = wire::xai::Key;
using XaiOutputType = wire::xai::OutputType;

namespace {

constexpr std::string_view kXaiMalformedMessage =
    "Skipping malformed JSON message from XAI WebSocket.";

// The member as the service sent it, or the empty text when it is absent.
Json xai_member_or_empty(const Json& message, std::string_view key) {
  // An explicit null counts as present and is returned as null, not as the empty text.
  auto found = message.find(key);
  return found != message.end() ? *found : Json("");
}

// The decoded arguments of a call: none, empty or undecodable text gives no
// arguments; a value that is neither text nor empty cannot be decoded.
Json xai_call_arguments(const Json& arguments) {
  if (!arguments.is_string()) {
    // null, false, 0 and an empty list or object all count as no arguments.
    if (!is_truthy(arguments)) {
      return Json::object();
    }
    throw morv_core::TypeError("the JSON object must be str, bytes or bytearray, not " +
                               std::string(morv_core::py_type_name(arguments)));
  }
  const auto& text = arguments.get_ref<const std::string&>();
  if (text.empty()) {
    return Json::object();
  }
  try {
    // Valid JSON of any kind is returned as parsed, so the text "[1]" gives a list and is not
    // replaced by an empty object.
    return morv_core::parse_json(text);
  } catch (const morv_core::JSONDecodeError&) {
    return Json::object();
  }
}

RealtimeBytes xai_bytes_of(const std::string& pcm) {
  return RealtimeBytes(pcm.begin(), pcm.end());
}

}  // namespace

// The connection and the tool table are kept as references, so both must outlive the orchestrator
// and its running loops.
XAIRealtimeOrchestrator::XAIRealtimeOrchestrator(platform::xai::RealtimeConnection& ws,
                                                 ConversationParts parts,
                                                 const RealtimeTools& tool_dict,
                                                 XAIAudioRates rates)
    : ConversationParts(std::move(parts)), ws(ws), tool_dict(tool_dict) {
  // The two directions mirror each other: input goes from the streamers' rate to the declared one,
  // output from the declared rate to the streamers'. With equal rates the optional stays empty and
  // the bytes pass through unchanged.
  if (rates.input != constants::InputAudioConfig::SAMPLE_RATE) {
    input_resampler_.emplace(constants::InputAudioConfig::SAMPLE_RATE, rates.input);
  }
  if (rates.output != constants::OutputAudioConfig::SAMPLE_RATE) {
    output_resampler_.emplace(rates.output, constants::OutputAudioConfig::SAMPLE_RATE);
  }
}

awaitable<void> XAIRealtimeOrchestrator::start() {
  ConversationLoops loops;
  loops.send_loop = [this] { return _send_model_input(); };
  loops.receive_loop = [this] { return _receive_model_output(); };
  loops.output_loop = [this] { return _stream_output(); };
  // Without tools nothing takes batches from tool_call_queue, so calls the service reports are
  // queued but neither run nor answered.
  if (!tool_dict.empty()) {
    loops.extra_loops.push_back([this] { return _execute_tool_calling(); });
  }
  auto conversation = converse(std::move(loops));
  co_await std::move(conversation);
}

awaitable<void> XAIRealtimeOrchestrator::_send_model_input() {
  std::function<awaitable<void>(RealtimeEvent)> forward = [this](RealtimeEvent event) {
    return _forward_input(std::move(event));
  };
  std::function<awaitable<void>()> close_connection = [this] { return ws.close(); };
  std::function<awaitable<void>()> flush_audio = [this] { return _flush_input_audio(); };
  // far_side_end_ is the same object that _receive_model_output hands to terminate_on_exit, so the
  // sending and receiving loops share what is recorded in it.
  auto sending =
      send_until_termination(*input_queue, forward, close_connection, flush_audio, &far_side_end_);
  co_await std::move(sending);
}

// Sends the samples the input resampler is still holding, which would otherwise never reach the
// service. Without a resampler nothing is held back, so there is nothing to do.
awaitable<void> XAIRealtimeOrchestrator::_flush_input_audio() {
  if (!input_resampler_) {
    co_return;
  }
  const std::string tail = input_resampler_->flush();
  if (!tail.empty()) {
    auto sending = ws.input_audio_buffer_append(tail);
    co_await std::move(sending);
  }
}

awaitable<void> XAIRealtimeOrchestrator::_forward_input(RealtimeEvent event) {
  switch (event.data_type) {
    case RealtimeDataType::kAudio: {
      // An event without bytes or with an empty chunk is dropped before it reaches the resampler
      // or the socket.
      if (!event.has_bytes() || event.bytes().empty()) {
        co_return;
      }
      std::string pcm(event.bytes().begin(), event.bytes().end());
      if (input_resampler_) {
        pcm = input_resampler_->process(pcm);
        // The filter may hold a short chunk back until the next one.
        if (pcm.empty()) {
          co_return;
        }
      }
      // pcm lives in this coroutine's frame, so its bytes stay valid while the send is suspended.
      auto sending = ws.input_audio_buffer_append(pcm);
      co_await std::move(sending);
      co_return;
    }
    case RealtimeDataType::kText: {
      // A text event may carry its text as bytes instead; they are then taken over unchanged, with
      // no check of their encoding here.
      std::string text =
          event.has_text() ? event.text() : std::string(event.bytes().begin(), event.bytes().end());
      auto sending = ws.user_text_message(text);
      co_await std::move(sending);
      // Typed text needs an explicit request for an answer, sent after the message so that the
      // answer can take it into account. The audio branch sends no such request.
      auto requesting = ws.response_create();
      co_await std::move(requesting);
      co_return;
    }
    // Images are dropped without a log entry.
    case RealtimeDataType::kImage:
      co_return;
  }
}

awaitable<void> XAIRealtimeOrchestrator::_receive_model_output() {
  auto receiving = terminate_on_exit(*input_queue, far_side_end_, _read_messages());
  co_await std::move(receiving);
}

awaitable<void> XAIRealtimeOrchestrator::_read_messages() {
  for (;;) {
    auto receiving = ws.receive_view();
    // The message is a view and not a copy, so it is handled to the end before the next receive.
    // This also keeps events in the order the service sent them.
    std::optional<std::string_view> message = co_await std::move(receiving);
    if (!message) {
      _flush_output_audio();
      co_return;
    }
    co_await _handle_message(*message);
  }
}

awaitable<void> XAIRealtimeOrchestrator::_handle_message(std::string_view text) {
  // The reader works inside the received buffer, and the padding constant tells it how much room
  // the websocket client leaves after the text. The members taken from it below are borrowed, so
  // they must be used before the next message is read.
  if (!reader_.read_in_place(text, platform::http::kWebSocketMessagePadding)) {
    logger.warning(kXaiMalformedMessage);
    co_return;
  }
  // The deltas, read in place; a delta of another kind takes the tree.
  const platform::RealtimeEventReader::Member& type = reader_.type();
  const platform::RealtimeEventReader::Member& delta = reader_.delta();
  // An absent or null delta stays on this path and queues nothing. Only a delta of another kind,
  // such as a number or an object, goes on to the tree.
  if (type.is_text() && delta.kind != platform::RealtimeEventReader::Member::Kind::kOther) {
    if (type.text == XaiEventType::RESPONSE_OUTPUT_AUDIO_DELTA) {
      _process_audio_delta(delta);
      co_return;
    }
    if (type.text == XaiEventType::RESPONSE_OUTPUT_AUDIO_TRANSCRIPT_DELTA ||
        type.text == XaiEventType::RESPONSE_TEXT_DELTA) {
      _process_transcript_delta(delta);
      co_return;
    }
  }
  const Json& message = reader_.json();
  // The type is held as a string in this frame because the coroutine below receives only a view of
  // it and may suspend.
  std::string event_type =
      morv_inference::internal::text_of(optional_member(message, XaiKey::TYPE));
  co_await _process_model_output(event_type, message);
}

// The delta branches serve the deltas that the in-place path turned down. An event type not listed
// here is ignored without a log entry. The speech handlers are awaited, so their state change is
// complete before the next message is read.
awaitable<void> XAIRealtimeOrchestrator::_process_model_output(std::string_view event_type,
                                                               const Json& message) {
  if (event_type == XaiEventType::RESPONSE_OUTPUT_AUDIO_DELTA) {
    _process_audio_delta(message);
  } else if (event_type == XaiEventType::RESPONSE_OUTPUT_AUDIO_TRANSCRIPT_DELTA) {
    _process_transcript_delta(message);
  } else if (event_type == XaiEventType::CONVERSATION_ITEM_TRANSCRIPTION_COMPLETED) {
    _process_input_transcription_completed(message);
  } else if (event_type == XaiEventType::RESPONSE_TEXT_DELTA) {
    _process_transcript_delta(message);
  } else if (event_type == XaiEventType::RESPONSE_FUNCTION_CALL_ARGUMENTS_DONE) {
    _process_function_call_done(message);
  } else if (event_type == XaiEventType::INPUT_AUDIO_BUFFER_SPEECH_STARTED) {
    co_await _process_speech_started();
  } else if (event_type == XaiEventType::INPUT_AUDIO_BUFFER_SPEECH_STOPPED) {
    co_await _process_speech_stopped();
  } else if (event_type == XaiEventType::RESPONSE_DONE) {
    _process_response_done();
  }
}

void XAIRealtimeOrchestrator::_process_audio_delta(const Json& message) {
  // A delta that is a number or another non-text value arrives here and is decoded from its
  // printed form. An empty result is not a failure and ends quietly in _queue_output_audio.
  std::optional<std::string> pcm =
      xai_decode_audio_payload(optional_member(message, XaiKey::DELTA));
  if (!pcm) {
    logger.warning("Unable to decode audio payload.");
    return;
  }
  _queue_output_audio(xai_bytes_of(*pcm));
}

void XAIRealtimeOrchestrator::_process_audio_delta(
    const platform::RealtimeEventReader::Member& delta) {
  if (!delta.is_text() || delta.text.empty()) {
    return;  // no audio, as an empty payload decodes
  }
  // Decoded once, straight into the event's bytes.
  RealtimeBytes pcm(morv_core::base64_decoded_capacity(delta.text));
  const std::optional<std::size_t> size =
      morv_core::base64_decode_strict_into(delta.text, pcm.data());
  if (!size) {
    logger.warning("Unable to decode audio payload.");
    return;
  }
  // The buffer is allocated before the exact length is known. Four characters carry at most three
  // bytes, and "AAE=" only two, so it is cut to the size the decoder reports.
  pcm.resize(*size);
  _queue_output_audio(std::move(pcm));
}

// Both audio paths end here, so all chunks pass through the one output resampler in the order they
// arrived. The resampler may hold a short chunk back completely; the second emptiness test then
// keeps an empty audio event off the queue.
void XAIRealtimeOrchestrator::_queue_output_audio(RealtimeBytes pcm) {
  if (output_resampler_ && !pcm.empty()) {
    const std::string resampled = output_resampler_->process(
        std::string_view(reinterpret_cast<const char*>(pcm.data()), pcm.size()));
    pcm.assign(resampled.begin(), resampled.end());
  }
  if (!pcm.empty()) {
    output_queue->put_nowait(RealtimeEvent::output_audio(std::move(pcm)));
  }
}

void XAIRealtimeOrchestrator::_flush_output_audio() {
  if (!output_resampler_) {
    return;
  }
  // The same resampler goes on to take the next answer's audio, so it has to remain usable after a
  // flush.
  const std::string tail = output_resampler_->flush();
  if (!tail.empty()) {
    output_queue->put_nowait(RealtimeEvent::output_audio(xai_bytes_of(tail)));
  }
}

void XAIRealtimeOrchestrator::_process_transcript_delta(const Json& message) {
  const Json& delta = optional_member(message, XaiKey::DELTA);
  if (!is_truthy(delta)) {
    return;
  }
  // null, "" and 0 have already returned quietly above; what gets the warning is a value with
  // content of the wrong kind, such as 5 or an object.
  if (!delta.is_string()) {
    logger.warning(kXaiMalformedMessage);
    return;
  }
  output_queue->put_nowait(RealtimeEvent::output_text(delta.get<std::string>()));
}

void XAIRealtimeOrchestrator::_process_transcript_delta(
    const platform::RealtimeEventReader::Member& delta) {
  if (delta.is_text() && !delta.text.empty()) {
    output_queue->put_nowait(RealtimeEvent::output_text(std::string(delta.text)));
  }
}

// The transcript is of the user's own speech, so it is queued as input text, yet on the output
// queue, which leads to the output streamers. It comes whole in one member, not as deltas.
void XAIRealtimeOrchestrator::_process_input_transcription_completed(const Json& message) {
  const Json& transcript = optional_member(message, XaiOutputType::TRANSCRIPT);
  if (!is_truthy(transcript)) {
    return;
  }
  if (!transcript.is_string()) {
    logger.warning(kXaiMalformedMessage);
    return;
  }
  output_queue->put_nowait(RealtimeEvent::input_text(transcript.get<std::string>()));
}

// Only collects the call; nothing runs until _process_response_done hands the list over. A missing
// id or name becomes the empty text.
void XAIRealtimeOrchestrator::_process_function_call_done(const Json& message) {
  Json fields = {{"id", xai_member_or_empty(message, XaiKey::CALL_ID)},
                 {"name", xai_member_or_empty(message, XaiKey::NAME)},
                 {"args", xai_call_arguments(xai_member_or_empty(message, XaiKey::ARGUMENTS))}};
  _pending_tool_calls.push_back(ToolCall::from_json(fields));
}

void XAIRealtimeOrchestrator::_process_response_done() {
  // The answer's last samples, which the resampler still holds, belong before
  // its end rather than at the start of the next answer.
  _flush_output_audio();
  // Both puts happen without a suspension between them, so the response's
  // TEXT_COMPLETE is queued ahead of every activity of its tool calls.
  if (!_pending_tool_calls.empty()) {
    // The exchange empties the list in the same step, so a call of this response cannot turn up
    // again in the next batch.
    tool_call_queue.put_nowait(std::exchange(_pending_tool_calls, {}));
  }
  output_queue->put_nowait(RealtimeEvent::activity(RealtimeActivityType::kTextComplete));
}

awaitable<void> XAIRealtimeOrchestrator::_process_speech_started() {
  // The interruption is set before the cancel goes out, so the output pump can already drop what
  // is queued while the send is still under way.
  co_await state->set_interruption(true);
  auto cancelling = ws.response_cancel();
  co_await std::move(cancelling);
}

awaitable<void> XAIRealtimeOrchestrator::_process_speech_stopped() {
  co_await state->set_interruption(false);
}

awaitable<void> XAIRealtimeOrchestrator::_execute_tool_calling() {
  for (;;) {
    // The batch lives in this frame, so the references to each call's fields stay valid while its
    // tool runs. The loop has no exit of its own: it ends by cancellation or by an exception.
    std::vector<ToolCall> batch = co_await tool_call_queue.get();
    bool any_executed = false;
    for (ToolCall& call : batch) {
      // A name outside the table is not answered from here. With one known and one unknown call,
      // one output and one response request are sent; with unknown calls alone, neither.
      if (!tool_dict.contains(call.name)) {
        logger.debug("Skipping server-side tool call: %s", morv_core::py_repr_str(call.name));
        continue;
      }
      co_await _process_function_call(call.id, call.name, call.args);
      any_executed = true;
    }
    if (any_executed) {
      auto requesting = ws.response_create();
      co_await std::move(requesting);
    }
  }
}

// The order is fixed: the call's activity is queued, the tool runs, the service gets its answer,
// and only then is the completion queued. If sending the answer throws, no completion appears.
awaitable<void> XAIRealtimeOrchestrator::_process_function_call(const std::string& call_id,
                                                                const std::string& name,
                                                                const Json& arguments) {
  output_queue->put_nowait(RealtimeEvent::activity(
      RealtimeActivityType::kToolCall, Json{{"id", call_id}, {"name", name}, {"args", arguments}}));
  Json result;
  bool failed = false;
  try {
    const morv_core::Tool& tool = tool_dict.at(name);
    auto invoking = tool.invoke(arguments);
    Json value = co_await std::move(invoking);
    // Wrapping the value happens inside the try, so a failure there is treated as a failure of the
    // tool.
    result = platform::xai::realtime_tool_output(std::move(value));
  } catch (...) {
    // A cancellation has to pass through. Taken for a tool failure, it would be answered with an
    // error and the loop would carry on although the conversation is being stopped.
    if (morv_core::is_cancellation(std::current_exception())) {
      throw;
    }
    log_tool_failure(logger, name, std::current_exception());
    failed = true;
  }
  if (failed) {
    result = platform::xai::realtime_tool_error(name);
  }
  // This stands outside the try, so a connection error is not mistaken for a failed tool; it
  // leaves the tool loop as an exception.
  auto answering = ws.function_call_output(call_id, result);
  co_await std::move(answering);
  output_queue->put_nowait(
      RealtimeEvent::activity(RealtimeActivityType::kToolCallComplete, Json{{"output", result}}));
}

awaitable<void> XAIRealtimeOrchestrator::_stream_output() {
  // Events from the receiving loop and from the tool loop meet in this one queue.
  auto pumping = stream_output(*output_queue, output_streamers, *state, true);
  co_await std::move(pumping);
}

}  // namespace morv_inference::realtime_session::internal
