/*
 * Connects the conversation's queues to a LiveKit room. Input audio goes from `input_queue` into
 * the published track's source. In the other direction the room's handlers put a task on
 * `media_tasks_`, `run_media_tasks` starts it in a task group, and the task turns frames or text
 * chunks into events on `output_queue` for the output loop. That queue is the sole thing the
 * handlers share with the orchestrator, so it must exist before `_setup_room` registers them.
 */
#include "morv_inference/realtime_session/internal/livekit_orchestrator.hpp"

#include <cmath>
#include <cstdint>
#include <exception>
#include <utility>

#include "morv_core/errors.hpp"
#include "morv_core/task_group.hpp"
#include "morv_inference/realtime_session/constants/audio.hpp"
#include "morv_inference/realtime_session/internal/conversation.hpp"
#include "morv_inference/realtime_session/internal/pcm_resampler.hpp"
#include "morv_inference/realtime_session/wire/livekit.hpp"

namespace morv_inference::realtime_session::internal {

using boost::asio::awaitable;
using constants::InputAudioConfig;
using constants::NoiseThreshold;
using constants::OutputAudioConfig;
using platform::livekit::AudioFrame;
using platform::livekit::AudioFrameEvent;
using schema::RealtimeActivityType;
using schema::RealtimeBytes;
using schema::RealtimeDataType;
using schema::RealtimeEvent;
using wire::livekit::Key;
using wire::livekit::PCM16_MAX_ABS_VALUE;

namespace {

// Reads one little-endian 16-bit sample; the caller keeps 2 * index + 1 inside `pcm`. The casts to
// unsigned bytes stop a negative `char` from spreading its sign into the other half: bytes 0x00
// 0x80 give -32768.
std::int16_t livekit_sample_at(std::string_view pcm, std::size_t index) {
  const auto low = static_cast<std::uint8_t>(pcm[2 * index]);
  const auto high = static_cast<std::uint8_t>(pcm[2 * index + 1]);
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
}

}  // namespace

LiveKitRealtimeOrchestrator::LiveKitRealtimeOrchestrator(platform::livekit::Room& room,
                                                         ConversationParts parts)
    : ConversationParts(std::move(parts)),
      _audio_source(std::make_shared<platform::livekit::AudioSource>(InputAudioConfig::SAMPLE_RATE,
                                                                     InputAudioConfig::CHANNELS)),
      room_(room),
      media_tasks_(std::make_shared<MediaTasks>()) {}

awaitable<void> LiveKitRealtimeOrchestrator::start() {
  // Tracks that arrive between this step and the start of the loops are not lost: their tasks wait
  // in `media_tasks_` until `run_media_tasks` takes them.
  co_await _setup_room();
  ConversationLoops loops;
  loops.send_loop = [this] { return _send_model_input(); };
  loops.output_loop = [this] { return _stream_output(); };
  loops.extra_loops.push_back([this] { return run_media_tasks(); });
  loops.extra_loops.push_back([this] { return watch_room(); });
  co_await converse(std::move(loops));
}

// Has no normal return: the end of the room becomes an exception, because a loop that simply
// finished would not tell the conversation why.
awaitable<void> LiveKitRealtimeOrchestrator::watch_room() {
  const std::string reason = co_await room_.wait_until_closed();
  throw morv_core::ConnectionError("The LiveKit room was closed: " + reason);
}

awaitable<void> LiveKitRealtimeOrchestrator::_setup_room() {
  auto track = platform::livekit::LocalAudioTrack::create_audio_track(std::string(Key::INPUT_AUDIO),
                                                                      _audio_source);
  platform::livekit::TrackPublishOptions options{.source =
                                                     platform::livekit::TrackSource::kMicrophone};
  co_await room_.local_participant().publish_track(std::move(track), options);
  // The handlers may outlive this orchestrator, and run on another thread
  // while it goes: they use only the queue they hold.
  std::weak_ptr<MediaTasks> tasks = media_tasks_;
  // The handler holds the queue weakly; a strong copy would keep it alive for as long as the room
  // keeps the handler.
  room_.on(Key::TRACK_SUBSCRIBED,
           [tasks](std::shared_ptr<platform::livekit::RemoteTrack> subscribed,
                   const platform::livekit::TrackPublication&,
                   const platform::livekit::RemoteParticipant&) {
             if (std::shared_ptr<MediaTasks> alive = tasks.lock()) {
               queue_audio_output(*alive, std::move(subscribed));
             }
           });
  room_.register_text_stream_handler(
      std::string(Key::LK_TRANSCRIPTION),
      [tasks](std::shared_ptr<platform::livekit::TextStreamReader> reader, std::string identity) {
        if (std::shared_ptr<MediaTasks> alive = tasks.lock()) {
          queue_text_output(*alive, std::move(reader), std::move(identity));
        }
      });
}

awaitable<void> LiveKitRealtimeOrchestrator::_send_model_input() {
  co_await send_until_termination(
      *input_queue, [this](RealtimeEvent event) { return send_input_event(std::move(event)); });
}

awaitable<void> LiveKitRealtimeOrchestrator::send_input_event(RealtimeEvent event) {
  if (event.data_type == RealtimeDataType::kText) {
    logger.warning("Text input is currently not supported in LiveKit realtime session.");
    co_return;
  }
  // A frame of no samples carries nothing to the room.
  if (event.data_type != RealtimeDataType::kAudio || !event.has_bytes() || event.bytes().empty()) {
    co_return;
  }
  const RealtimeBytes& pcm = event.bytes();
  // The sample count is the byte count divided by the size of one sample across the channels: 640
  // bytes of 16-bit mono are 320 samples.
  AudioFrame frame{
      .data = std::string(pcm.begin(), pcm.end()),
      .sample_rate = InputAudioConfig::SAMPLE_RATE,
      .num_channels = InputAudioConfig::CHANNELS,
      .samples_per_channel = static_cast<int>(
          pcm.size() / (InputAudioConfig::CHANNELS * InputAudioConfig::BYTES_PER_SAMPLE))};
  co_await _audio_source->capture_frame(std::move(frame));
}

awaitable<void> LiveKitRealtimeOrchestrator::_stream_output() {
  // The last argument is false because nothing in this session marks an interruption, so there
  // would be nothing to filter on.
  co_await stream_output(*output_queue, output_streamers, *state, false);
}

void LiveKitRealtimeOrchestrator::_on_audio_output(
    std::shared_ptr<platform::livekit::RemoteTrack> track,
    const platform::livekit::TrackPublication&, const platform::livekit::RemoteParticipant&) {
  queue_audio_output(*media_tasks_, std::move(track));
}

void LiveKitRealtimeOrchestrator::_on_text_output(
    std::shared_ptr<platform::livekit::TextStreamReader> reader, std::string participant_identity) {
  queue_text_output(*media_tasks_, std::move(reader), std::move(participant_identity));
}

// Video and other tracks are ignored. The audio stream is opened here, in the calling thread, and
// not when the task starts.
void LiveKitRealtimeOrchestrator::queue_audio_output(
    MediaTasks& tasks, std::shared_ptr<platform::livekit::RemoteTrack> track) {
  if (track->kind() != platform::livekit::TrackKind::kAudio) {
    return;
  }
  std::shared_ptr<platform::livekit::AudioStream> stream = track->open_audio_stream();
  // The task receives the orchestrator as an argument instead of capturing it, so a handler can
  // build it without holding a pointer to one. The stream is passed on by value, so the running
  // coroutine shares its ownership even after the task object is gone.
  tasks.put_nowait(
      [stream](LiveKitRealtimeOrchestrator& self) { return self._process_audio_output(stream); });
}

void LiveKitRealtimeOrchestrator::queue_text_output(
    MediaTasks& tasks, std::shared_ptr<platform::livekit::TextStreamReader> reader,
    std::string participant_identity) {
  tasks.put_nowait([reader, participant_identity](LiveKitRealtimeOrchestrator& self) {
    return self._process_text_output(reader, participant_identity);
  });
}

awaitable<void> LiveKitRealtimeOrchestrator::run_media_tasks() {
  // Loops without end, so the group is left through cancellation or a failure.
  std::function<awaitable<void>(morv_core::TaskGroup&)> starter =
      [this](morv_core::TaskGroup& group) -> awaitable<void> {
    for (;;) {
      MediaTask task = co_await media_tasks_->get();
      group.spawn([this, task = std::move(task)] { return task(*this); });
    }
  };
  // One failed track or stream is the conversation's failure, as if it had
  // been a task of the conversation itself.
  std::exception_ptr failure;
  try {
    co_await morv_core::with_task_group(starter);
  } catch (const morv_core::ExceptionGroup& group) {
    // A lone failure is unwrapped so that callers can catch its own type, such as a connection
    // error; with two or more the group itself is passed on.
    failure =
        group.exceptions().size() == 1 ? group.exceptions().front() : std::current_exception();
  }
  if (failure) {
    std::rethrow_exception(failure);
  }
}

awaitable<void> LiveKitRealtimeOrchestrator::_process_audio_output(
    std::shared_ptr<platform::livekit::AudioStream> audio_stream) {
  // Ends when the stream has no more frames. Noise frames are skipped before resampling, which
  // saves the work on them.
  while (std::optional<AudioFrameEvent> event = co_await audio_stream->next()) {
    const int sample_rate = event->frame.sample_rate;
    if (_is_noise_audio(*event)) {
      continue;
    }
    std::string audio = std::move(event->frame.data);
    // Audio already at the output rate goes through untouched. A 48 kHz frame of 480 samples
    // becomes about 240 at 24 kHz.
    if (sample_rate != OutputAudioConfig::SAMPLE_RATE) {
      audio = _resample_audio(audio, sample_rate, OutputAudioConfig::SAMPLE_RATE);
    }
    output_queue->put_nowait(
        RealtimeEvent::output_audio(RealtimeBytes(audio.begin(), audio.end())));
  }
}

awaitable<void> LiveKitRealtimeOrchestrator::_process_text_output(
    std::shared_ptr<platform::livekit::TextStreamReader> reader, std::string identity) {
  const auto& attributes = reader->info().attributes;
  // Transcriptions of both sides arrive through the same handler; the sender's identity is what
  // tells the model's words from the user's.
  const bool is_output = identity != room_.local_participant().identity();
  const auto final_mark = attributes.find(std::string(Key::LK_TRANSCRIPTION_FINAL));
  if (final_mark != attributes.end() && final_mark->second == Key::TRUE) {
    co_return;
  }
  while (std::optional<std::string> chunk = co_await reader->next_chunk()) {
    output_queue->put_nowait(is_output ? RealtimeEvent::output_text(std::move(*chunk))
                                       : RealtimeEvent::input_text(std::move(*chunk)));
  }
  // Sent after the last chunk, so the marker follows the text it completes. A stream marked final
  // returned above and adds no second marker.
  if (is_output) {
    output_queue->put_nowait(RealtimeEvent::activity(RealtimeActivityType::kTextComplete));
  }
}

bool LiveKitRealtimeOrchestrator::_is_noise_audio(const AudioFrameEvent& audio_event) {
  const AudioFrame& frame = audio_event.frame;
  // Two bytes make a sample; an odd last byte is left out. A one-byte frame has a count of 0 and
  // is dropped below, which also keeps the divisions by `count` valid.
  const std::size_t count = frame.data.size() / 2;
  if (frame.data.empty() || frame.duration() <= 0 || count == 0) {
    return true;
  }
  double sum_of_squares = 0;
  std::size_t spikes = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Scaled by full scale, so the thresholds are fractions of it and do not depend on the 16-bit
    // range.
    const auto x = static_cast<float>(livekit_sample_at(frame.data, i) / PCM16_MAX_ABS_VALUE);
    sum_of_squares += static_cast<double>(x) * x;
    if (std::fabs(x) > NoiseThreshold::SPIKE) {
      ++spikes;
    }
  }
  const double rms = std::sqrt(sum_of_squares / static_cast<double>(count));
  // Quiet frames are settled first; the spike test then looks for loud clipping. With a ratio of
  // 1%, a frame of 480 samples is noise at 5 spikes (1.04%) but not at 4 (0.83%).
  if (rms < NoiseThreshold::RMS) {
    return true;
  }
  return static_cast<double>(spikes) / static_cast<double>(count) > NoiseThreshold::SPIKE_RATIO;
}

std::string LiveKitRealtimeOrchestrator::_resample_audio(std::string_view audio,
                                                         int input_sample_rate,
                                                         int output_sample_rate) {
  return resample_pcm16(audio, input_sample_rate, output_sample_rate, 1);
}

}  // namespace morv_inference::realtime_session::internal
