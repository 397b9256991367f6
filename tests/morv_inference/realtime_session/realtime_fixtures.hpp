// Helpers of the realtime streamer tests: a private temporary directory,
// stub programs put first on PATH, and a run of one streamer's
// `stream_input` that collects what it queued.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "morv_core/errors.hpp"
#include "morv_inference/realtime_session/input_streamer/input_streamer.hpp"
#include "tests/support/run.hpp"
#include "tests/support/scoped_env.hpp"

namespace morv_test::realtime {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "morv-rt-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A shell script named `name` in `dir`, executable.
inline void write_stub(const TempDir& dir, const std::string& name, const std::string& body) {
  const auto path = dir / name;
  write_file(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

// Puts `dir` first on PATH for one scope.
class StubPath {
 public:
  explicit StubPath(const TempDir& dir)
      : env_("PATH", (dir.path().string() + ":" + current_path()).c_str()) {}

 private:
  static std::string current_path() {
    const char* path = std::getenv("PATH");
    return path ? path : "/usr/bin:/bin";
  }
  ScopedEnv env_;
};

// One event loop kept across several runs: objects bound to a loop (a line
// prompt, a child's pipes) must see the same loop from `initialize` to
// `close`.
class Loop {
 public:
  template <typename T>
  T run(boost::asio::awaitable<T> work) {
    auto done = boost::asio::co_spawn(context_, std::move(work), boost::asio::use_future);
    context_.restart();
    context_.run();
    return done.get();
  }

 private:
  boost::asio::io_context context_;
};

struct StreamRun {
  std::vector<morv_inference::realtime_session::schema::RealtimeEvent> events;
  std::exception_ptr error;
};

// Runs `stream_input` to its end and takes what it queued.
inline StreamRun stream_all(
    morv_inference::realtime_session::input_streamer::BaseInputStreamer& streamer,
    std::shared_ptr<morv_inference::realtime_session::schema::RealtimeEventQueue> queue,
    Loop* loop = nullptr) {
  StreamRun run_result;
  try {
    if (loop != nullptr) {
      loop->run(streamer.stream_input());
    } else {
      morv_test::run(streamer.stream_input());
    }
  } catch (...) {
    run_result.error = std::current_exception();
  }
  while (auto event = queue->get_nowait()) {
    run_result.events.push_back(std::move(*event));
  }
  return run_result;
}

inline std::string message_of(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& caught) {
    return caught.what();
  } catch (...) {
    return "";
  }
}

}  // namespace morv_test::realtime
