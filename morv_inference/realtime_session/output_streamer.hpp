// [BETA] Modules concerning the output streamers for realtime session
// modules: `ConsoleOutputStreamer`, `EventOutputStreamer`,
// `FileOutputStreamer`, `LinuxSpeakerOutputStreamer` and
// `WindowsSpeakerOutputStreamer`. Their base, `BaseOutputStreamer`, is in
// output_streamer/output_streamer.hpp.
#pragma once

#include "morv_inference/realtime_session/output_streamer/console_output_streamer.hpp"
#include "morv_inference/realtime_session/output_streamer/event_output_streamer.hpp"
#include "morv_inference/realtime_session/output_streamer/file_output_streamer.hpp"
#include "morv_inference/realtime_session/output_streamer/linux_speaker_output_streamer.hpp"
#include "morv_inference/realtime_session/output_streamer/windows_speaker_output_streamer.hpp"
