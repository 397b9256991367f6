// The notice every realtime session logs once when it is constructed.
#pragma once

#include <string>
#include <string_view>

#include "morv_core/logger_manager.hpp"

namespace morv_inference::realtime_session::internal {

// "The '<class_name>' class is currently in beta ..." and its two advice
// lines, as one message at info level.
void log_realtime_beta_notice(const morv_core::Logger& logger, std::string_view class_name);

}  // namespace morv_inference::realtime_session::internal
