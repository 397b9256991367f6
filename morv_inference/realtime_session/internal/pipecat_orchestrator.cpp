#include "morv_inference/realtime_session/internal/pipecat_orchestrator.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>
#include <utility>

#include "morv_core/json.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/constants/audio.hpp"
#include "morv_inference/realtime_session/internal/conversation.hpp"
#include "morv_inference/realtime_session/internal/pcm_resampler.hpp"
#include "morv_inference/realtime_session/wire/pipecat.hpp"

namespace morv_inference::realtime_session::internal {

using boost::asio::awaitable;
using constants::InputAudioConfig;
using constants::OutputAudioConfig;
using platform::pipecat::AgentFrame;
using platform::pipecat::AgentMessage;
using schema::RealtimeActivityType;
using schema::RealtimeBytes;
using schema::RealtimeDataType;
using schema::RealtimeEvent;
using wire::pipecat::OutputType;

namespace {

// Speech comes at telephone rate or above; studio audio stops at 192 kHz.
constexpr std::uint32_t kMinAgentSampleRate = 8000;
constexpr std::uint32_t kMaxAgentSampleRate = 192000;
// An agent sends audio in short frames; a minute is far beyond any of them.
constexpr int kMaxSecondsPerFrame = 60;
constexpr std::uint64_t kMaxOutputBytesPerFrame = static_cast<std::uint64_t>(kMaxSecondsPerFrame) *
                                                  OutputAudioConfig::SAMPLE_RATE *
                                                  InputAudioConfig::BYTES_PER_SAMPLE;

RealtimeBytes pipecat_bytes_of(const std::string& data) {
  return RealtimeBytes(data.begin(), data.end());
}

// The oneof case as the agent's protocol names it; none when no case is set.
std::optional<std::string_view> pipecat_case_name(const AgentFrame& frame) {
  switch (frame.frame_case) {
    case AgentFrame::Case::kText:
      return OutputType::TEXT;
    case AgentFrame::Case::kAudio:
      return OutputType::AUDIO;
    case AgentFrame::Case::kTranscription:
      return OutputType::TRANSCRIPTION;
    case AgentFrame::Case::kMessage:
      return OutputType::MESSAGE;
    case AgentFrame::Case::kInterruption:
      return OutputType::INTERRUPTION;
    case AgentFrame::Case::kNone:
      break;
  }
  return std::nullopt;
}

}  // namespace

PipecatRealtimeOrchestrator::PipecatRealtimeOrchestrator(
    platform::pipecat::FrameConnection& websocket, ConversationParts parts)
    : ConversationParts(std::move(parts)), websocket_(websocket) {}

awaitable<void> PipecatRealtimeOrchestrator::start() {
  ConversationLoops loops;
  loops.send_loop = [this] { return _send_model_input(); };
  loops.receive_loop = [this] { return _receive_model_output(); };
  loops.output_loop = [this] { return _stream_output(); };
  co_await converse(std::move(loops));
}

awaitable<void> PipecatRealtimeOrchestrator::_send_model_input() {
  for (;;) {
    RealtimeEvent event = co_await input_queue->get();
    if (event.is_activity(RealtimeActivityType::kTermination)) {
      // Closed here, while the receive loop still reads, the agent sees a
      // clean close; cancelling a pending read would drop the connection.
      co_await websocket_.close();
      morv_core::throw_cancelled();
    }
    co_await send_input_event(std::move(event));
  }
}

awaitable<void> PipecatRealtimeOrchestrator::send_input_event(RealtimeEvent event) {
  switch (event.data_type) {
    case RealtimeDataType::kText:
      logger.warning("Text input is currently not supported in Pipecat realtime session.");
      break;
    case RealtimeDataType::kImage:
      logger.warning("Image input is currently not supported in Pipecat realtime session.");
      break;
    case RealtimeDataType::kAudio:
      if (event.has_bytes() && !event.bytes().empty()) {
        const RealtimeBytes& pcm = event.bytes();
        co_await websocket_.send_audio(
            std::string_view(reinterpret_cast<const char*>(pcm.data()), pcm.size()),
            InputAudioConfig::SAMPLE_RATE, InputAudioConfig::CHANNELS);
      }
      break;
  }
}

awaitable<void> PipecatRealtimeOrchestrator::_receive_model_output() {
  // The agent's end, a failure and a cancellation all end the conversation
  // the same way: through the send loop.
  try {
    co_await receive_messages();
  } catch (...) {
    input_queue->put_nowait(RealtimeEvent::activity(RealtimeActivityType::kTermination));
    throw;
  }
  input_queue->put_nowait(RealtimeEvent::activity(RealtimeActivityType::kTermination));
}

awaitable<void> PipecatRealtimeOrchestrator::receive_messages() {
  while (std::optional<AgentMessage> message = co_await websocket_.receive()) {
    if (message->kind == AgentMessage::Kind::kText) {
      logger.warning("Ignoring unexpected text frame from Pipecat agent.");
      continue;
    }
    if (message->kind == AgentMessage::Kind::kMalformed) {
      logger.warning("Malformed Pipecat frame: %s",
                     "Error parsing message with type 'pipecat.Frame' (" +
                         std::to_string(message->size) + " bytes)");
      continue;
    }
    co_await _process_model_output(message->frame);
  }
}

awaitable<void> PipecatRealtimeOrchestrator::_process_model_output(const AgentFrame& frame) {
  const std::optional<std::string_view> kind = pipecat_case_name(frame);
  if (kind == OutputType::AUDIO) {
    if (std::optional<std::string> audio = _convert_output_audio(frame.audio)) {
      output_queue->put_nowait(RealtimeEvent::output_audio(pipecat_bytes_of(*audio)));
    }
  } else if (kind == OutputType::TEXT) {
    output_queue->put_nowait(RealtimeEvent::output_text(frame.text));
  } else if (kind == OutputType::TRANSCRIPTION) {
    output_queue->put_nowait(RealtimeEvent::input_text(frame.text));
  } else if (kind == OutputType::MESSAGE) {
    output_queue->put_nowait(RealtimeEvent::output_text(frame.text));
  } else if (kind == OutputType::INTERRUPTION) {
    // Set first, so the pump drops the audio still queued ahead of the activity.
    co_await state->set_interruption(true);
    output_queue->put_nowait(RealtimeEvent::activity(RealtimeActivityType::kInterruption));
  } else {
    logger.info("Ignoring unsupported Pipecat frame type: %s",
                kind ? morv_core::Json(std::string(*kind)) : morv_core::Json(nullptr));
  }
}

std::optional<std::string> PipecatRealtimeOrchestrator::_convert_output_audio(
    const platform::pipecat::AudioFrame& audio) const {
  const std::uint32_t rate =
      audio.sample_rate != 0 ? audio.sample_rate : OutputAudioConfig::SAMPLE_RATE;
  const std::uint32_t channels =
      audio.num_channels != 0 ? audio.num_channels : OutputAudioConfig::CHANNELS;
  if (channels != 1 && channels != 2) {
    logger.warning("Ignoring Pipecat audio frame with unsupported channel count: %s", channels);
    return std::nullopt;
  }
  // The output grows with the ratio of the rates: a frame claiming a rate
  // far below speech's would come out many times its own size.
  if (rate < kMinAgentSampleRate || rate > kMaxAgentSampleRate) {
    logger.warning("Ignoring Pipecat audio frame with unsupported sample rate: %s", rate);
    return std::nullopt;
  }
  const std::uint64_t output_bytes = static_cast<std::uint64_t>(audio.audio.size()) *
                                     OutputAudioConfig::SAMPLE_RATE / rate / channels;
  if (output_bytes > kMaxOutputBytesPerFrame) {
    logger.warning("Ignoring Pipecat audio frame longer than %s seconds", kMaxSecondsPerFrame);
    return std::nullopt;
  }
  if (rate == OutputAudioConfig::SAMPLE_RATE && channels == OutputAudioConfig::CHANNELS) {
    return audio.audio;
  }
  // Each frame is converted on its own: the agent may change its format
  // from one frame to the next.
  std::string converted =
      resample_pcm16(audio.audio, static_cast<int>(rate), OutputAudioConfig::SAMPLE_RATE,
                     static_cast<int>(channels));
  if (channels != OutputAudioConfig::CHANNELS) {
    converted = downmix_to_mono(converted, static_cast<int>(channels));
  }
  return converted;
}

awaitable<void> PipecatRealtimeOrchestrator::_stream_output() {
  co_await stream_output(*output_queue, output_streamers, *state, true);
}

}  // namespace morv_inference::realtime_session::internal
