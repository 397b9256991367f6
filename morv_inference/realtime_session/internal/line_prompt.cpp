/*
 * Turns the bytes of a descriptor into lines for a coroutine. Bytes come either from the
 * asynchronous stream or, when the descriptor cannot be polled, from plain `read` calls; both
 * paths append to `buffer_`, from which `read_line` cuts one line at a time. Since the buffer
 * outlives each call, several lines that arrive in one read are handed out by later calls without
 * reading again.
 */
#include "morv_inference/realtime_session/internal/line_prompt.hpp"

#include <unistd.h>

#include <array>
#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <system_error>

#include "morv_core/errors.hpp"

namespace morv_inference::realtime_session::internal {

namespace asio = boost::asio;

namespace {

int duplicate(int descriptor) {
  const int copy = ::dup(descriptor);
  if (copy < 0) {
    throw morv_core::OSError("Cannot read the keyboard: " +
                             std::error_code(errno, std::system_category()).message());
  }
  return copy;
}

}  // namespace

LinePrompt::LinePrompt(const asio::any_io_executor& executor, int descriptor) : stream_(executor) {
  const int copy = duplicate(descriptor);
  boost::system::error_code error;
  stream_.assign(copy, error);
  // When `assign` fails the stream has not taken the copy, so the destructor must close it;
  // otherwise the stream closes it.
  if (error) {
    // epoll refuses regular files; their reads never wait.
    direct_descriptor_ = copy;
  }
}

LinePrompt::~LinePrompt() {
  if (direct_descriptor_ >= 0) {
    ::close(direct_descriptor_);
  }
}

// `end` is the index of the '\n', or the buffer's size when there is none. With "ab\r\ncd" and end
// 3 it returns "ab" and leaves "cd".
std::string LinePrompt::take_line(std::size_t end) {
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 1);
  if (!line.empty() && line.back() == '\r') {
    line.pop_back();
  }
  return line;
}

bool LinePrompt::read_directly() {
  std::array<char, 4096> chunk{};
  ssize_t count;
  // A signal can interrupt the read before any byte arrives; that is no failure, so it is tried
  // again.
  do {
    count = ::read(direct_descriptor_, chunk.data(), chunk.size());
  } while (count < 0 && errno == EINTR);
  if (count < 0) {
    throw morv_core::OSError(std::error_code(errno, std::system_category()).message());
  }
  buffer_.append(chunk.data(), static_cast<std::size_t>(count));
  // A count of zero is the end of the file.
  return count > 0;
}

asio::awaitable<std::string> LinePrompt::read_line() {
  for (;;) {
    if (const std::size_t end = buffer_.find('\n'); end != std::string::npos) {
      co_return take_line(end);
    }
    bool more = true;
    if (direct_descriptor_ >= 0) {
      more = read_directly();
    } else {
      boost::system::error_code error;
      const std::size_t count = co_await stream_.async_read_some(
          asio::buffer(chunk_), asio::redirect_error(asio::use_awaitable, error));
      buffer_.append(chunk_.data(), count);
      // `redirect_error` delivers the end of input as a value, so an unfinished last line can
      // still be returned below.
      if (error == asio::error::eof) {
        more = false;
      } else if (error) {
        throw boost::system::system_error(error);
      }
    }
    if (!more) {
      if (!buffer_.empty()) {
        // The last line of a pipe may lack its line end.
        co_return take_line(buffer_.size());
      }
      throw morv_core::RuntimeError("end of input");
    }
  }
}

}  // namespace morv_inference::realtime_session::internal
