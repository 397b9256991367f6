// [BETA] Modules concerning the schema for the realtime session:
// `RealtimeActivityType`, `RealtimeEventType`, `RealtimeDataType`,
// `RealtimeEvent` and `RealtimeState`, all in
// `morv_inference::realtime_session::schema`.
#pragma once

#include "morv_inference/realtime_session/schema/realtime_event.hpp"
#include "morv_inference/realtime_session/schema/realtime_state.hpp"
