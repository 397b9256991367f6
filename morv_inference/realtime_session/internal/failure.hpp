// Reporting a failure under the message a streamer promises, with the
// original kept as the nested cause. A cancellation is not a failure: it goes
// on unchanged.
#pragma once

#include <exception>
#include <string>

namespace morv_inference::realtime_session::internal {

// The message of a captured exception; empty for one that is no std::exception.
std::string exception_message(const std::exception_ptr& error);

[[noreturn]] void raise_as_runtime_error(const std::exception_ptr& failure,
                                         const std::string& message);

}  // namespace morv_inference::realtime_session::internal
