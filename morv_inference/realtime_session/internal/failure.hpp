// Reporting a failure under the message a streamer promises, with the
// original kept as the nested cause. A cancellation is not a failure: it goes
// on unchanged.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "morv_core/logger_manager.hpp"

namespace morv_inference::realtime_session::internal {

// The message of a captured exception; empty for one that is no std::exception.
std::string exception_message(const std::exception_ptr& error);

// A tool that failed: the error line "Error executing tool '<name>'" as it
// stands, then the failure ("<kind>: <message>") on an error line of its
// own, so that the first reads the same whatever the tool raised.
void log_tool_failure(const morv_core::Logger& logger, std::string_view name,
                      const std::exception_ptr& failure);

[[noreturn]] void raise_as_runtime_error(const std::exception_ptr& failure,
                                         const std::string& message);

}  // namespace morv_inference::realtime_session::internal
