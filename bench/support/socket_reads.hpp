// How many socket reads the calling thread made, for holding a bench floor
// to the library's reading pattern.
//
//   const std::size_t before = morv_bench::socket_reads();
//   co_await bare.stream(counter);
//   const std::size_t floor_reads = morv_bench::socket_reads() - before;
//
// A floor that reads a few hundred bytes per system call is slower than any
// reader with a full buffer and flatters whatever it divides; comparing read
// counts for the same body shows that it does not. Counted are the reads
// that returned data (a socket read that would block costs a system call but
// moves nothing, and its count depends on timing); peeks are not reads.
// The count is per thread, so a loopback server's own reads on its thread do
// not mix in.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace morv_bench {

std::size_t socket_reads() noexcept;

// Whether `floor` made as many reads as `library`, within a tenth; prints
// why not for `what` otherwise.
inline bool reads_match(const std::string& what, std::size_t floor, std::size_t library) {
  const double tolerance = 0.1 * static_cast<double>(library);
  const double difference =
      floor > library ? static_cast<double>(floor - library) : static_cast<double>(library - floor);
  if (library == 0 || difference > tolerance) {
    std::fprintf(stderr, "%s: the floor made %zu socket reads, the library %zu\n", what.c_str(),
                 floor, library);
    return false;
  }
  return true;
}

}  // namespace morv_bench
