// Lines typed at a terminal (or written to a pipe), read without blocking the
// event loop.
//
// A `LinePrompt` duplicates the descriptor it is given (standard input by
// default), so closing the prompt never closes the caller's descriptor.
// `read_line` returns the next line without its line end ("\n" or "\r\n");
// it can be cancelled, and a partly typed line stays buffered for the next
// read. The end of input is an error: RuntimeError "end of input". A
// descriptor that cannot be polled (a regular file) is read directly, since
// such reads do not wait.
#pragma once

#include <array>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <string>

namespace morv_inference::realtime_session::internal {

class LinePrompt {
 public:
  LinePrompt(const boost::asio::any_io_executor& executor, int descriptor);
  ~LinePrompt();
  LinePrompt(const LinePrompt&) = delete;
  LinePrompt& operator=(const LinePrompt&) = delete;

  boost::asio::awaitable<std::string> read_line();

 private:
  std::string take_line(std::size_t end);
  bool read_directly();

  boost::asio::posix::stream_descriptor stream_;
  int direct_descriptor_ = -1;
  std::string buffer_;
  std::array<char, 4096> chunk_{};
};

}  // namespace morv_inference::realtime_session::internal
