/*
 * Runs both directions of one live model connection as cooperating coroutine loops. The send loop
 * drains the input queue into the session, resampling PCM on the way, while the receive loop
 * splits server messages into events for the output queue and batches for the tool queue. The
 * output loop hands those events to the streamers; the tool loop runs a batch and sends its
 * answers back over the same session. The interruption flag in the shared state ties the receive
 * loop to the output loop, so the order of setting and queueing matters.
 */
#include "morv_inference/realtime_session/internal/google_realtime_orchestrator.hpp"

#include <charconv>
#include <exception>
#include <tuple>
#include <utility>

#include "morv_core/ascii.hpp"
#include "morv_core/python_repr.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/constants/audio.hpp"
#include "morv_inference/realtime_session/internal/conversation.hpp"
#include "morv_inference/realtime_session/internal/failure.hpp"
#include "morv_inference/realtime_session/internal/pcm_resampler.hpp"
#include "morv_inference/realtime_session/wire/google.hpp"
#include "platform/google_genai/live.hpp"
#include "platform/raw_provider_error.hpp"

namespace morv_inference::realtime_session::internal {

using boost::asio::awaitable;
using morv_core::Json;
using platform::google_genai::LiveBlob;
using schema::RealtimeActivityType;
using schema::RealtimeDataType;
using schema::RealtimeEvent;
// Distinct names: other orchestrators of this folder alias their own wire words.
using GoogleKey = wire::google::Key;
using GoogleWire = wire::google::Wire;

namespace {

std::string google_event_payload(const RealtimeEvent& event) {
  if (event.has_text()) {
    return event.text();
  }
  const schema::RealtimeBytes& bytes = event.bytes();
  return std::string(bytes.begin(), bytes.end());
}

// A metadata value that is not a string counts as absent and gives the fallback.
std::string google_metadata_mime_type(const RealtimeEvent& event, std::string_view fallback) {
  auto found = event.metadata.find(GoogleKey::MIME_TYPE);
  if (found != event.metadata.end() && found->is_string()) {
    return found->get<std::string>();
  }
  return std::string(fallback);
}

std::string_view google_trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

// The sample rate of a raw PCM type ("audio/pcm", "audio/pcm;rate=24000"):
// none for another type or a rate that is no positive number; the input
// rate of the streamers when the type names none.
std::optional<int> google_pcm_rate(std::string_view mime_type) {
  const std::size_t semicolon = mime_type.find(';');
  // Without a semicolon, substr(0, npos) takes the whole text, so a bare type needs no case of its
  // own. Trimming and lowering let " Audio/PCM ;rate=24000" match too.
  const std::string base = morv_core::ascii_lower(google_trimmed(mime_type.substr(0, semicolon)));
  if (base != GoogleWire::PCM_MIME_TYPE) {
    return std::nullopt;
  }
  int rate = constants::InputAudioConfig::SAMPLE_RATE;
  std::string_view rest =
      semicolon == std::string_view::npos ? std::string_view() : mime_type.substr(semicolon + 1);
  // Takes one parameter per pass: for "audio/pcm;channels=1;rate=24000" the first pass skips
  // "channels=1" and the second sets 24000. If the rate is named twice, the later valid one wins.
  while (!rest.empty()) {
    const std::size_t next = rest.find(';');
    const std::string_view parameter = google_trimmed(rest.substr(0, next));
    rest = next == std::string_view::npos ? std::string_view() : rest.substr(next + 1);
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos || morv_core::ascii_lower(google_trimmed(parameter.substr(
                                                0, equals))) != GoogleWire::RATE_PARAMETER) {
      continue;
    }
    const std::string_view value = google_trimmed(parameter.substr(equals + 1));
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), rate);
    // from_chars stops at the first character it cannot use, so the end pointer must be checked as
    // well: "24000x" parses as 24000 but stops short. An empty or overflowing number sets the
    // error, and "0" or "-8000" parses but fails the last test.
    if (error != std::errc() || end != value.data() + value.size() || rate <= 0) {
      return std::nullopt;
    }
  }
  return rate;
}

std::string google_service_pcm_type() {
  return std::string(GoogleWire::PCM_MIME_TYPE) + ";" + std::string(GoogleWire::RATE_PARAMETER) +
         "=" + std::to_string(constants::InputAudioConfig::SAMPLE_RATE);
}

}  // namespace

// The session and the tools are kept as references, so both must outlive the orchestrator.
GoogleRealtimeOrchestrator::GoogleRealtimeOrchestrator(
    platform::google_genai::LiveSession& live_session, ConversationParts parts,
    const RealtimeTools& tools)
    : ConversationParts(std::move(parts)), session(live_session), tool_dict(tools) {}

// Defined here because the header only forward-declares PcmResampler, and the unique_ptr needs the
// complete type to delete it.
GoogleRealtimeOrchestrator::~GoogleRealtimeOrchestrator() = default;

awaitable<void> GoogleRealtimeOrchestrator::start() {
  // The loops capture this, so the orchestrator must stay alive until the awaited conversation has
  // ended.
  ConversationLoops loops{.send_loop = [this] { return _send_model_input(); },
                          .receive_loop = [this] { return _receive_model_output(); },
                          .output_loop = [this] { return _stream_output(); },
                          .extra_loops = {[this] { return _execute_tool_calling(); }}};
  co_await converse(std::move(loops));
}

awaitable<void> GoogleRealtimeOrchestrator::_send_model_input() {
  // session.close() is awaited while _receive_model_output still reads; that loop takes the
  // resulting provider error as a normal end once closing() is true.
  co_await send_until_termination(
      *input_queue, [this](RealtimeEvent event) { return send_event(std::move(event)); },
      [this] { return session.close(); }, [this] { return flush_input_audio(); });
}

// Sends nothing when no chunk has needed resampling yet or when the tail is empty. The resampler
// itself stays in place, so later audio of the same rate goes on through it.
awaitable<void> GoogleRealtimeOrchestrator::flush_input_audio() {
  if (!resampler_) {
    co_return;
  }
  LiveBlob tail{resampler_->flush(), google_service_pcm_type()};
  if (!tail.data.empty()) {
    co_await session.send_audio(tail);
  }
}

// An event of a data type not named here is dropped without a send.
awaitable<void> GoogleRealtimeOrchestrator::send_event(RealtimeEvent event) {
  if (event.data_type == RealtimeDataType::kText) {
    const std::string text = google_event_payload(event);
    co_await session.send_text(text);
  } else if (event.data_type == RealtimeDataType::kAudio) {
    // Audio of another kind or rate ends the resampled stream: its tail
    // goes first.
    if (resampler_ && google_pcm_rate(google_metadata_mime_type(
                          event, GoogleWire::PCM_MIME_TYPE)) != resampler_rate_) {
      // A type without a PCM rate yields an empty optional, which compares unequal to every
      // number, so audio that is not PCM triggers this flush as well.
      co_await flush_input_audio();
    }
    LiveBlob audio;
    // Must come after the flush: audio_for_service may replace the resampler, and the tail held by
    // the old one would be lost with it.
    std::tie(audio.data, audio.mime_type) = audio_for_service(event);
    co_await session.send_audio(audio);
  } else if (event.data_type == RealtimeDataType::kImage) {
    const LiveBlob image{google_event_payload(event),
                         google_metadata_mime_type(event, GoogleWire::JPEG_MIME_TYPE)};
    co_await session.send_video(image);
  }
}

// Decides between three cases. "audio/pcm;rate=24000" is resampled, PCM already at the service
// rate keeps its bytes but gets the service's type, and a type with no usable rate, such as
// "audio/pcm;rate=0", goes out with bytes and type untouched.
std::pair<std::string, std::string> GoogleRealtimeOrchestrator::audio_for_service(
    const RealtimeEvent& event) {
  std::string mime_type = google_metadata_mime_type(event, GoogleWire::PCM_MIME_TYPE);
  std::string audio = google_event_payload(event);
  const std::optional<int> rate = google_pcm_rate(mime_type);
  if (!rate) {
    return {std::move(audio), std::move(mime_type)};
  }
  constexpr int kServiceRate = constants::InputAudioConfig::SAMPLE_RATE;
  if (*rate != kServiceRate) {
    // The filter keeps state across chunks; a change of rate starts afresh.
    if (!resampler_ || resampler_rate_ != *rate) {
      resampler_ = std::make_unique<PcmResampler>(*rate, kServiceRate);
      resampler_rate_ = *rate;
    }
    audio = resampler_->process(audio);
  }
  return {std::move(audio), google_service_pcm_type()};
}

awaitable<void> GoogleRealtimeOrchestrator::_receive_model_output() {
  for (;;) {
    std::optional<platform::google_genai::LiveServerMessage> message;
    try {
      message = co_await session.receive();
    } catch (const platform::google_genai::LiveMessageError& error) {
      logger.warning(std::string("Skipped a message of the Live service: ") + error.what());
    } catch (const platform::RawProviderError&) {
      // The end of a connection this side closed is the normal end.
      if (session.closing()) {
        co_return;
      }
      throw;
    }
    // Empty after a skipped message, since the optional is made anew on each pass; the loop then
    // reads the next one.
    if (!message) {
      continue;
    }
    for (const std::string& warning : message->warnings) {
      logger.warning(warning);
    }
    // The user's own transcription does not count as model output, whereas a tool call does even
    // if its calls are all skipped later.
    if ((message->server_content && (message->server_content->model_turn_parts ||
                                     message->server_content->output_transcription)) ||
        message->tool_call) {
      model_output_heard = true;
    }
    if (message->server_content) {
      // Audio and text are queued before the activities, so they stand ahead of an INTERRUPTION
      // from the same message, and the output loop drops those it has not yet taken while the flag
      // is up.
      _process_audio_output(*message->server_content);
      _process_text_output(*message->server_content);
      co_await _process_activity_output(*message->server_content);
    }
    if (message->tool_call) {
      _process_tool_call(*message->tool_call);
    }
    // Runs last because a go-away throws; by then the rest of the message has been queued.
    co_await _process_session_resumption(*message);
  }
}

void GoogleRealtimeOrchestrator::_process_audio_output(
    const platform::google_genai::LiveServerContent& data) {
  if (!data.model_turn_parts) {
    return;
  }
  for (const platform::google_genai::LivePart& part : *data.model_turn_parts) {
    if (part.inline_data) {
      const std::string& bytes = part.inline_data->data;
      output_queue->put_nowait(
          RealtimeEvent::output_audio(schema::RealtimeBytes(bytes.begin(), bytes.end())));
    }
  }
}

void GoogleRealtimeOrchestrator::_process_text_output(
    const platform::google_genai::LiveServerContent& data) {
  if (const auto& heard = data.input_transcription) {
    if (!heard->text.empty()) {
      output_queue->put_nowait(RealtimeEvent::input_text(heard->text));
    }
    // Tested apart from the text, so a closing message with empty text still completes the
    // transcription.
    if (heard->finished) {
      _emit_turn_complete(morv_inference::schema::MessageRole::kUser);
    }
  }
  if (const auto& spoken = data.output_transcription) {
    if (!spoken->text.empty()) {
      output_queue->put_nowait(RealtimeEvent::output_text(spoken->text));
    }
    if (spoken->finished) {
      _emit_turn_complete(morv_inference::schema::MessageRole::kAssistant);
    }
  }
}

awaitable<void> GoogleRealtimeOrchestrator::_process_activity_output(
    const platform::google_genai::LiveServerContent& data) {
  if (data.interrupted) {
    // The flag goes up before the activity is queued. In the other order the output loop could
    // clear the flag before it was set, and it would then stay up and drop later output.
    co_await state->set_interruption(true);
    output_queue->put_nowait(RealtimeEvent::activity(RealtimeActivityType::kInterruption));
  }
  if (data.generation_complete) {
    _emit_turn_complete(morv_inference::schema::MessageRole::kAssistant);
  }
  if (data.turn_complete) {
    _emit_turn_complete();
  }
}

void GoogleRealtimeOrchestrator::_emit_turn_complete(
    std::optional<morv_inference::schema::MessageRole> role) {
  // Without a role the metadata stays an empty object, which is how a completed turn differs from
  // the completion of one speaker.
  Json metadata = Json::object();
  if (role) {
    metadata[std::string(GoogleKey::ROLE)] = morv_core::to_string(*role);
  }
  output_queue->put_nowait(
      RealtimeEvent::activity(RealtimeActivityType::kTextComplete, std::move(metadata)));
}

void GoogleRealtimeOrchestrator::_process_tool_call(
    const platform::google_genai::LiveToolCall& tool_call) {
  std::vector<morv_inference::schema::ToolCall> calls;
  for (const platform::google_genai::LiveFunctionCall& call : tool_call.function_calls) {
    // The answer is sent under the call's id and name, so a call lacking either is left out.
    if (call.id.empty() || call.name.empty()) {
      continue;
    }
    if (!call.args.is_null() && !call.args.is_object()) {
      logger.warning("Skipped the call " + morv_core::py_repr_str(call.id) + " of " +
                     morv_core::py_repr_str(call.name) + ": its arguments are not a mapping.");
      continue;
    }
    // Null arguments mean a call without parameters and become an empty mapping.
    calls.push_back(morv_inference::schema::ToolCall::create(
        call.id, call.name, call.args.is_null() ? Json::object() : call.args));
  }
  tool_call_queue.put_nowait(std::move(calls));
}

awaitable<void> GoogleRealtimeOrchestrator::_process_session_resumption(
    const platform::google_genai::LiveServerMessage& response) {
  // An update that is not resumable or has no handle leaves the stored handle as it was.
  if (const auto& update = response.session_resumption_update;
      update && update->resumable && !update->new_handle.empty()) {
    co_await state->set_session_handler(Json(update->new_handle));
  }
  // Checked after the handle is stored, so a message carrying both saves the handle before the
  // throw ends the receive loop.
  if (response.go_away) {
    logger.info("Connection closing in " + response.go_away->time_left +
                ". Restarting the session...");
    throw ReconnectNeededError();
  }
}

awaitable<void> GoogleRealtimeOrchestrator::_stream_output() {
  co_await stream_output(*output_queue, output_streamers, *state, true);
}

// Batches run one after another: the next is taken only once the answers of the current one are
// sent. Calls inside a batch run concurrently.
awaitable<void> GoogleRealtimeOrchestrator::_execute_tool_calling() {
  for (;;) {
    std::vector<morv_inference::schema::ToolCall> calls = co_await tool_call_queue.get();
    // A batch whose calls were all skipped arrives empty and sends no response.
    if (calls.empty()) {
      continue;
    }
    Json responses = Json::array();
    // Sized up front so that each task writes its own slot and no reallocation moves them. If the
    // second of two calls finishes first, it fills answers[1] and the call order still holds.
    std::vector<Json> answers(calls.size());
    std::function<awaitable<void>(morv_core::TaskGroup&)> invocations =
        [&](morv_core::TaskGroup& group) -> awaitable<void> {
      for (std::size_t i = 0; i < calls.size(); ++i) {
        group.spawn([this, &calls, &answers, i]() -> awaitable<void> {
          answers[i] = co_await _invoke_tool(calls[i]);
        });
      }
      co_return;
    };
    co_await morv_core::with_task_group(invocations);
    for (Json& answer : answers) {
      responses.push_back(std::move(answer));
    }
    co_await session.send_tool_response(responses);
  }
}

// Turns a tool's failure into an answer instead of letting it escape, so one failing tool does not
// end the group and the other calls with it.
awaitable<Json> GoogleRealtimeOrchestrator::_invoke_tool(
    const morv_inference::schema::ToolCall& tool_call) {
  output_queue->put_nowait(
      RealtimeEvent::activity(RealtimeActivityType::kToolCall, tool_call.to_json()));
  Json result;
  std::exception_ptr failure;
  try {
    const morv_core::Tool* tool = tool_dict.find(tool_call.name);
    if (tool == nullptr) {
      // What a failed key lookup says: the name in quotes.
      result = {{std::string(GoogleKey::ERROR), morv_core::py_repr_str(tool_call.name)}};
    } else {
      Json output = co_await tool->invoke(tool_call.args);
      result = {{std::string(GoogleKey::OUTPUT), std::move(output)}};
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // A cancellation must go on to the task group; it leaves here without a completion activity or
    // an answer.
    if (morv_core::is_cancellation(failure)) {
      std::rethrow_exception(failure);
    }
    result = {{std::string(GoogleKey::ERROR), exception_message(failure)}};
  }
  // The activity takes a copy of the result, because the answer below moves it away.
  output_queue->put_nowait(RealtimeEvent::activity(RealtimeActivityType::kToolCallComplete,
                                                   {{std::string(GoogleKey::RESULT), result}}));
  co_return Json{{"id", tool_call.id},
                 {"name", tool_call.name},
                 {"response", std::move(result)},
                 {"scheduling", GoogleWire::INTERRUPT}};
}

}  // namespace morv_inference::realtime_session::internal
