/*
 * Turns the error code of a failed write or read into the exception to throw, with a message
 * naming `where`. Cancellation is tested first, then the step, then for reads the cause, so the
 * order of the tests decides which name an error gets. The peer predicates exported here also sort
 * the read failures, so both agree on what counts as a reset or a close.
 */
#include "platform/http/internal/step_failure.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/error.hpp>

#include "platform/http/transport_error.hpp"

namespace platform::http::internal {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

namespace {

bool is_reset(const error_code& error) {
  return error == asio::error::connection_reset || error == asio::error::broken_pipe ||
         error == asio::error::connection_aborted;
}

}  // namespace

bool is_peer_close(const error_code& error) {
  // `stream_truncated` is the TLS form of an end of file: the connection ended without the closing
  // alert.
  return error == bhttp::error::end_of_stream || error == asio::error::eof ||
         error == asio::ssl::error::stream_truncated;
}

bool is_peer_gone(const error_code& error) {
  return is_reset(error) || is_peer_close(error);
}

void raise_step_failure(Step step, const error_code& error, const std::string& where) {
  if (error == asio::error::operation_aborted) {
    throw boost::system::system_error(error);
  }
  const bool timeout = error == beast::error::timeout;
  const std::string detail = error.message();
  // A write has just two names, so a peer lost while sending gives a write error, not a protocol
  // error.
  if (step == Step::kWrite) {
    throw transport_error(timeout ? class_path::kWriteTimeout : class_path::kWriteError,
                          "Sending the request to " + where + " failed: " + detail);
  }
  if (timeout) {
    throw transport_error(class_path::kReadTimeout, "Timed out reading from " + where);
  }
  if (is_reset(error)) {
    throw transport_error(class_path::kReadError, "Reading from " + where + " failed: " + detail);
  }
  if (error == bhttp::error::partial_message) {
    throw transport_error(
        class_path::kRemoteProtocolError,
        "peer closed connection without sending complete message body (" + where + ")");
  }
  if (is_peer_close(error)) {
    throw transport_error(class_path::kRemoteProtocolError,
                          "Server disconnected without sending a response (" + where + ")");
  }
  // `bad_version` only serves to fetch Beast's HTTP error category. `end_of_stream` and
  // `partial_message` belong to it too, so they must be tested above.
  if (error.category() == bhttp::make_error_code(bhttp::error::bad_version).category()) {
    throw transport_error(class_path::kRemoteProtocolError,
                          "Malformed response from " + where + ": " + detail);
  }
  throw transport_error(class_path::kReadError, "Reading from " + where + " failed: " + detail);
}

}  // namespace platform::http::internal
