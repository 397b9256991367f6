// The transport error for a failed write or read on an open connection
// (connect failures are named in connect.hpp). Cancellation is rethrown as the
// `operation_aborted` it was, so callers can tell it apart.
#pragma once

#include <boost/system/error_code.hpp>
#include <string>

namespace platform::http::internal {

enum class Step { kWrite, kRead };

[[noreturn]] void raise_step_failure(Step step, const boost::system::error_code& error,
                                     const std::string& where);

// Whether `error` says the peer closed or reset the connection.
bool is_peer_gone(const boost::system::error_code& error);
bool is_peer_close(const boost::system::error_code& error);

}  // namespace platform::http::internal
