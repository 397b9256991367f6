// [BETA] Modules concerning the realtime session modules to interact with
// realtime session models: the base session, the realtime events and state,
// the media constants and the input and output streamers, in
// `morv_inference::realtime_session` and its nested namespaces. The root
// header does not include this one: an application that holds realtime
// conversations includes it itself.
#pragma once

#include "morv_inference/realtime_session/constants.hpp"
#include "morv_inference/realtime_session/input_streamer.hpp"
#include "morv_inference/realtime_session/livekit_realtime_session.hpp"
#include "morv_inference/realtime_session/output_streamer.hpp"
#include "morv_inference/realtime_session/pipecat_realtime_session.hpp"
#include "morv_inference/realtime_session/realtime_session.hpp"
#include "morv_inference/realtime_session/schema.hpp"
#include "morv_inference/realtime_session/xai_realtime_session.hpp"
