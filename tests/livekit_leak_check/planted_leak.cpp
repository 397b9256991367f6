// Leaks on purpose in the callbacks of LiveKit's real client core, so that the
// asan step shows its leak check sees this library's leaks on the core's
// threads (run_planted_leak reads what LeakSanitizer reports at exit).
//
// Each callback leaks one block of kPlantedBytes the way the binding's
// dispatcher allocates an event: operator new, one function of ours, the
// callback, then the core. A join to a loopback port nothing listens on makes
// the core call back (its log records, then the join's failure); once the
// failure has come no callback plants any more, and the program prints how
// many it planted. It exits 77 when the core does not load.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "livekit_ffi/ffi.pb.h"
#include "platform/livekit/internal/ffi_library.hpp"

namespace {

constexpr std::size_t kPlantedBytes = 1111;

std::atomic<bool> g_stopped = false;
std::atomic<int> g_running = 0;
std::atomic<int> g_planted = 0;
std::atomic<bool> g_refused = false;

// Where the binding's `FfiClient::on_event` stands: called by the callback,
// allocating. Returns whether the event is the join's answer.
[[gnu::noinline]] bool leaking_handler(const std::uint8_t* data, std::size_t len) {
  char* block = new char[kPlantedBytes];
  std::memset(block, 0x5a, kPlantedBytes);
  // Kept from the optimiser; the pointer dies with this frame.
  asm volatile("" : : "r"(block) : "memory");
  livekit::proto::FfiEvent event;
  return event.ParsePartialFromArray(data, static_cast<int>(len)) && event.has_connect();
}

extern "C" void leaking_callback(const std::uint8_t* data, std::size_t len) {
  ++g_running;
  if (!g_stopped) {
    const bool refused = leaking_handler(data, len);
    ++g_planted;
    if (refused) {
      g_refused = true;
      g_refused.notify_all();
    }
  }
  --g_running;
}

// A loopback port nothing listens on: bound, then closed.
int closed_port() {
  const int socket_fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (socket_fd < 0 || bind(socket_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("planted_leak: a loopback port");
    std::exit(1);
  }
  close(socket_fd);
  return ntohs(address.sin_port);
}

}  // namespace

int main() {
  const platform::livekit::internal::FfiLibrary& library =
      platform::livekit::internal::ffi_library();
  if (!library.loaded()) {
    std::fprintf(stderr, "planted_leak: LiveKit's client core does not load: %s\n",
                 library.error.c_str());
    return 77;
  }
  library.functions.initialize(&leaking_callback, true, "cpp", "0.1.0");

  livekit::proto::FfiRequest request;
  livekit::proto::ConnectRequest& connect = *request.mutable_connect();
  connect.set_url("ws://127.0.0.1:" + std::to_string(closed_port()));
  connect.set_token("not-a-token");
  connect.set_request_async_id(1);
  connect.mutable_options()->set_join_retries(0);
  const std::string body = request.SerializePartialAsString();
  const std::uint8_t* response = nullptr;
  std::size_t response_len = 0;
  const std::uint64_t handle = library.functions.request(
      reinterpret_cast<const std::uint8_t*>(body.data()), body.size(), &response, &response_len);
  if (handle == 0) {
    std::fprintf(stderr, "planted_leak: LiveKit's client core refused the join request\n");
    return 1;
  }
  library.functions.drop_handle(handle);

  g_refused.wait(false);
  // No callback plants after this: one that began before has finished.
  g_stopped = true;
  while (g_running > 0) {
    std::this_thread::yield();
  }
  std::printf("planted %d leaks of %zu bytes\n", g_planted.load(), kPlantedBytes);
  std::fflush(stdout);
  return 0;
}
