// The socket reads are counted by standing in for the C library's `recv` and
// `recvmsg` (the two Asio reads a socket with) in the benchmark executable:
// every call in the process binds to these, which count and pass on to the C
// library's own. <sys/socket.h> is left out: under _FORTIFY_SOURCE it defines
// inline wrappers of these very names.
#include "bench/support/socket_reads.hpp"

#include <dlfcn.h>
#include <sys/types.h>

struct msghdr;

namespace {

thread_local std::size_t reads = 0;
constexpr int kPeek = 0x02;  // MSG_PEEK

template <typename Function>
Function next_definition(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void count(ssize_t got, int flags) noexcept {
  if (got > 0 && (flags & kPeek) == 0) {
    ++reads;
  }
}

}  // namespace

extern "C" ssize_t recv(int socket, void* buffer, size_t size, int flags) {
  using Recv = ssize_t (*)(int, void*, size_t, int);
  static const Recv real = next_definition<Recv>("recv");
  const ssize_t got = real(socket, buffer, size, flags);
  count(got, flags);
  return got;
}

extern "C" ssize_t recvmsg(int socket, msghdr* message, int flags) {
  using RecvMsg = ssize_t (*)(int, msghdr*, int);
  static const RecvMsg real = next_definition<RecvMsg>("recvmsg");
  const ssize_t got = real(socket, message, flags);
  count(got, flags);
  return got;
}

namespace morv_bench {

std::size_t socket_reads() noexcept {
  return reads;
}

}  // namespace morv_bench
