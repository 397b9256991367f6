// What the realtime orchestrator examples take as given: the parts a session
// hands its orchestrator for one conversation.
#pragma once

#include <memory>

#include "morv_core/logger_manager.hpp"
#include "morv_inference/realtime_session/internal/conversation.hpp"
#include "morv_inference/realtime_session/realtime_session.hpp"
#include "morv_inference/realtime_session/schema/realtime_event.hpp"
#include "morv_inference/realtime_session/schema/realtime_state.hpp"

namespace header_example {

inline std::shared_ptr<morv_inference::realtime_session::schema::RealtimeEventQueue> input, output;
inline morv_inference::realtime_session::InputStreamers inputs;
inline morv_inference::realtime_session::OutputStreamers outputs;
inline std::shared_ptr<morv_inference::realtime_session::schema::RealtimeState> state;
inline morv_core::Logger logger = morv_core::LoggerManager().get_logger("example");
inline morv_inference::realtime_session::RealtimeTools tools, tool_dict;

}  // namespace header_example
