// Defines constants for realtime session: `InputAudioConfig`,
// `InputImageConfig`, `NoiseThreshold` and `OutputAudioConfig`.
#pragma once

#include "morv_inference/realtime_session/constants/audio.hpp"
#include "morv_inference/realtime_session/constants/image.hpp"
