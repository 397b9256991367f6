/*
 * Starts a program with posix_spawnp, joins it to the event loop through one end of a socket pair,
 * and lets a coroutine await its end. The pid and the wait status are shared by the methods: once
 * the status is set, the pid may belong to another process, so whatever signals or reaps looks at
 * the status first. Data goes through `read_some` or `write_all`, according to the direction
 * chosen at spawn. `wait` reaps without blocking the loop, `stop` asks for the end and then waits,
 * and `kill_and_reap` is the blocking last resort.
 */
#include "morv_inference/realtime_session/internal/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <utility>

#include "morv_core/errors.hpp"

extern char** environ;

namespace morv_inference::realtime_session::internal {

namespace asio = boost::asio;

namespace {

std::string errno_text(int code) {
  return std::error_code(code, std::system_category()).message();
}

// Closes a descriptor on every way out of `spawn`.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor to a new owner; the -1 left behind keeps the destructor from closing it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

}  // namespace

ChildProcess::ChildProcess(const asio::any_io_executor& executor, Pipe pipe)
    : pipe_kind_(pipe), pipe_(executor), exit_watch_(executor) {}

std::unique_ptr<ChildProcess> ChildProcess::spawn(const asio::any_io_executor& executor,
                                                  const std::vector<std::string>& argv, Pipe pipe) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    throw morv_core::OSError("Cannot create a pipe: " + errno_text(errno));
  }
  // From here both ends have an owner, so a throw below leaks neither. `theirs` closes in this
  // process when `spawn` returns; were it kept open, the end of the child's output would never
  // arrive as end of file.
  Descriptor ours(ends[0]);
  Descriptor theirs(ends[1]);
  // One direction only, so the child sees the end of its input and we see
  // the end of its output.
  ::shutdown(ours.get(), pipe == Pipe::kStdin ? SHUT_RD : SHUT_WR);

  SpawnActions actions;
  const int target = pipe == Pipe::kStdin ? STDIN_FILENO : STDOUT_FILENO;
  // The copy made by dup2 lacks close-on-exec, so it survives the exec, while the two original
  // ends, created with SOCK_CLOEXEC, close there.
  posix_spawn_file_actions_adddup2(actions.get(), theirs.get(), target);
  posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<char*> args;
  // The pointers borrow the strings of `argv`, which must hold at least the program name.
  for (const std::string& arg : argv) {
    args.push_back(const_cast<char*>(arg.c_str()));
  }
  args.push_back(nullptr);

  // Made before the process starts, so a failed allocation leaves no process behind; anything
  // thrown after `pid_` is set meets the destructor, which kills and reaps.
  std::unique_ptr<ChildProcess> child(new ChildProcess(executor, pipe));
  pid_t pid = -1;
  const int spawned = ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
  if (spawned != 0) {
    if (spawned == ENOENT) {
      throw morv_core::FileNotFoundError("[Errno 2] No such file or directory: '" + argv[0] + "'");
    }
    throw morv_core::OSError("Cannot start " + argv[0] + ": " + errno_text(spawned));
  }
  child->pid_ = pid;
  // A pidfd turns readable when the process ends, so `wait` can sleep in the event loop. Where the
  // call fails, `exit_watch_` stays closed and `wait` polls instead.
  const int watch = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (watch >= 0) {
    child->exit_watch_.assign(watch);
  }
  child->pipe_.assign(asio::local::stream_protocol(), ours.release());
  return child;
}

ChildProcess::~ChildProcess() {
  kill_and_reap();
}

void ChildProcess::kill_and_reap() noexcept {
  // After a failed spawn `pid_` is still -1, and kill(-1, SIGKILL) would signal every process this
  // one is allowed to signal.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t reaped;
    do {
      reaped = ::waitpid(pid_, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    status_ = status;
  }
}

asio::awaitable<std::size_t> ChildProcess::read_some(std::span<std::uint8_t> buffer) {
  boost::system::error_code error;
  const std::size_t count = co_await pipe_.async_read_some(
      asio::buffer(buffer.data(), buffer.size()), asio::redirect_error(asio::use_awaitable, error));
  if (error == asio::error::eof) {
    co_return 0;
  }
  if (error) {
    throw boost::system::system_error(error);
  }
  co_return count;
}

asio::awaitable<void> ChildProcess::write_all(std::span<const std::uint8_t> bytes) {
  boost::system::error_code error;
  co_await asio::async_write(pipe_, asio::buffer(bytes.data(), bytes.size()),
                             asio::redirect_error(asio::use_awaitable, error));
  // A cancelled write keeps its Boost error, so a caller can tell it from a child that stopped
  // reading.
  if (error == asio::error::operation_aborted) {
    throw boost::system::system_error(error);
  }
  if (error) {
    throw morv_core::OSError(error.message());
  }
}

void ChildProcess::close_pipe() {
  boost::system::error_code ignored;
  pipe_.close(ignored);
}

bool ChildProcess::try_reap() {
  if (status_) {
    return true;
  }
  int status = 0;
  pid_t reaped;
  do {
    // WNOHANG gives 0 while the child runs, so only its own pid counts as reaped. The status is
    // stored raw: exit code 3 reads as 768, death by SIGTERM as 15.
    reaped = ::waitpid(pid_, &status, WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == pid_) {
    status_ = status;
    return true;
  }
  return false;
}

bool ChildProcess::terminate() {
  if (status_) {
    return false;
  }
  return ::kill(pid_, SIGTERM) == 0;
}

bool ChildProcess::exited() {
  if (status_) {
    return true;
  }
  siginfo_t info{};
  info.si_pid = 0;
  // Looks without reaping, so that `wait` still sees the status.
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
    // waitid also succeeds when nothing has ended yet; `si_pid` is then 0 and the answer is false.
    return info.si_pid == pid_;
  }
  return false;
}

asio::awaitable<int> ChildProcess::wait() {
  // Reaping is tried before any sleep, so a child that has already ended is reported without
  // suspending.
  while (!try_reap()) {
    if (exit_watch_.is_open()) {
      co_await exit_watch_.async_wait(asio::posix::stream_descriptor::wait_read,
                                      asio::use_awaitable);
    } else {
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(10));
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  boost::system::error_code ignored;
  exit_watch_.close(ignored);
  co_return *status_;
}

asio::awaitable<void> ChildProcess::stop() {
  close_pipe();
  if (status_) {
    co_return;
  }
  terminate();
  try {
    co_await wait();
  } catch (...) {
    // A catch block cannot await, so the reap here has to be the blocking one.
    kill_and_reap();
    throw;
  }
}

}  // namespace morv_inference::realtime_session::internal
