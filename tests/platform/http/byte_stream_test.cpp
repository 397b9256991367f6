#include "platform/http/byte_stream.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/http_client.hpp"
#include "tests/support/direct_client.hpp"
#include "tests/support/fake_http_server.hpp"
#include "tests/support/raised.hpp"
#include "tests/support/run.hpp"

namespace platform::http {
namespace {

using boost::asio::awaitable;
using morv_test::run;

constexpr std::uint64_t kMiB = 1024 * 1024;

// A body that announces its length as a Content-Length does and hands out
// `chunks` (of one piece repeated `repeat` times), whatever it announced.
class AnnouncedBody final : public ByteSource {
 public:
  AnnouncedBody(std::optional<std::uint64_t> announced, std::string piece, std::uint64_t repeat)
      : remaining_(announced), piece_(std::move(piece)), left_(repeat) {}

  awaitable<std::optional<std::string>> next() override {
    if (left_ == 0) {
      co_return std::nullopt;
    }
    --left_;
    if (remaining_) {
      *remaining_ -= std::min<std::uint64_t>(*remaining_, piece_.size());
    }
    co_return piece_;
  }

  std::optional<std::uint64_t> remaining_size() const noexcept override { return remaining_; }

 private:
  std::optional<std::uint64_t> remaining_;
  std::string piece_;
  std::uint64_t left_;
};

ByteStream announced_body(std::optional<std::uint64_t> announced, std::string piece,
                          std::uint64_t repeat, std::uint64_t limit = 256 * kMiB) {
  return ByteStream(std::make_unique<AnnouncedBody>(announced, std::move(piece), repeat),
                    ReadLimits{.max_body_bytes = limit});
}

// A length only announced is not taken on trust: the room follows the bytes
// that came, past the first room too (twice what arrived at most). A body
// that does send what it announced is read whole.
TEST(ByteStreamTest, ReadingWholeReservesNoMoreThanTheBytesBearOut) {
  struct Case {
    const char* name;
    std::uint64_t announced;
    std::uint64_t chunk;
    std::uint64_t chunks;
  };
  const std::vector<Case> cases = {
      {"a claim of 255 MiB, a few bytes sent", 255 * kMiB, 3, 2},
      {"a claim of 255 MiB, 5 MiB sent", 255 * kMiB, 16 * 1024, 5 * 64},
      {"an embedding answer of 20 MB, all of it sent", 20'000'000, 20'000, 1000},
      {"an answer of 40 MB, past the first room, all of it sent", 40'000'000, 20'000, 2000},
      {"a claim of 255 MiB, 33 MiB trickled, past the first room", 255 * kMiB, 4 * 1024, 33 * 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string piece(c.chunk, 'e');
    auto body = announced_body(c.announced, piece, c.chunks);
    const std::string all = run(body.read_all());
    EXPECT_EQ(all.size(), c.chunk * c.chunks);
    EXPECT_EQ(all.find_first_not_of('e'), std::string::npos);
    EXPECT_LE(all.capacity(), std::max<std::uint64_t>(2 * all.size(), 32 * kMiB)) << all.capacity();
    EXPECT_LE(all.capacity(), c.announced);
  }
}

// The bytes of address space the process holds.
std::uint64_t address_space_in_use() {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// Runs `check` in a child process whose address space may grow by
// `headroom` bytes only; true when the check held there.
bool holds_with_headroom(std::uint64_t headroom, const std::function<bool()>& check) {
  const pid_t child = fork();
  if (child == 0) {
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = address_space_in_use() + headroom;
    bool held = false;
    try {
      held = setrlimit(RLIMIT_AS, &limit) == 0 && check();
    } catch (...) {
    }
    std::_Exit(held ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Under a limit on address space, an answer that announces far more than it
// sends fails as the cut answer it is, and a body that outgrows the memory
// left fails naming that memory ran out, announced or not.
TEST(ByteStreamTest, UnderAMemoryLimitAnnouncedLengthsCostNothingAndRunningOutIsNamed) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own reservations do not live under a limit on address space";
#endif
  morv_test::FakeHttpServer server;
  server.route("GET", "/claims",
               morv_test::Reply::raw_bytes("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                           "Content-Length: 267386880\r\n\r\n{\"data\":["));
  const std::uint64_t headroom = 160 * kMiB;
  EXPECT_TRUE(holds_with_headroom(headroom, [&] {
    HttpClient client(morv_test::direct());
    return morv_test::raised([&] { run(client.send(HttpRequest::get(server.url("/claims")))); }) ==
           "httpx.RemoteProtocolError";
  }));

  const std::string megabyte(kMiB, 'x');
  for (const std::optional<std::uint64_t> announced :
       {std::optional<std::uint64_t>(1024 * kMiB), std::optional<std::uint64_t>()}) {
    SCOPED_TRACE(announced ? "announced" : "not announced");
    EXPECT_TRUE(holds_with_headroom(headroom, [&] {
      auto body = announced_body(announced, megabyte, 1024, 2048 * kMiB);
      const std::string failure = morv_test::raised_with_message([&] { run(body.read_all()); });
      return failure.starts_with("builtins.MemoryError: Ran out of memory");
    }));
  }
}

}  // namespace
}  // namespace platform::http
