// A child process with an asynchronous pipe to its standard input or from its
// standard output, and an asynchronous wait for its end.
//
//   auto recorder = ChildProcess::spawn(executor, {"arecord", "-t", "raw", "-"},
//                                       ChildProcess::Pipe::kStdout);
//   std::size_t n = co_await recorder->read_some(buffer);   // 0 at end of output
//   recorder->terminate();                                   // SIGTERM
//   co_await recorder->wait();                               // reaped
//
// The program is looked up on PATH and started without a shell, its
// arguments as given; its standard error goes to the null device and the
// stream that is not piped is inherited. The pipe is a socket pair, so
// writing to a player that has ended fails with OSError instead of raising
// SIGPIPE in this process. `spawn` throws FileNotFoundError when the program
// cannot be found. The child is always reaped: by `wait`, or else by the
// destructor, which kills it (SIGKILL) first so that it never waits long.
#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace morv_inference::realtime_session::internal {

class ChildProcess {
 public:
  enum class Pipe { kStdin, kStdout };

  static std::unique_ptr<ChildProcess> spawn(const boost::asio::any_io_executor& executor,
                                             const std::vector<std::string>& argv, Pipe pipe);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const noexcept { return pid_; }
  bool has_stdin() const noexcept { return pipe_kind_ == Pipe::kStdin && pipe_.is_open(); }

  // Up to `buffer.size()` bytes of the child's output as soon as some are
  // there; 0 once its output has ended.
  boost::asio::awaitable<std::size_t> read_some(std::span<std::uint8_t> buffer);
  // Writes every byte to the child's input; OSError when the child has
  // stopped reading.
  boost::asio::awaitable<void> write_all(std::span<const std::uint8_t> bytes);
  void close_pipe();
  // SIGTERM; false when the process has already been reaped.
  bool terminate();
  // True once the process has ended (reaped or not).
  bool exited();
  // Returns once the process has ended and was reaped; its wait status.
  boost::asio::awaitable<int> wait();
  std::optional<int> exit_status() const noexcept { return status_; }
  // Closes the pipe, asks the process to end (SIGTERM) and reaps it; a
  // process that has already ended is no error. Cancelled while waiting, it
  // kills and reaps the process before the cancellation goes on.
  boost::asio::awaitable<void> stop();
  // SIGKILL and a blocking reap, for the ways out that cannot wait.
  void kill_and_reap() noexcept;

 private:
  ChildProcess(const boost::asio::any_io_executor& executor, Pipe pipe);
  bool try_reap();

  Pipe pipe_kind_;
  boost::asio::local::stream_protocol::socket pipe_;
  boost::asio::posix::stream_descriptor exit_watch_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace morv_inference::realtime_session::internal
