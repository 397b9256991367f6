// How many times the calling thread asked the C++ allocator for memory, for
// reporting what a case allocates per call or per delta.
//
//   const std::size_t before = morv_bench::allocations();
//   co_await invoker->invoke("Hi");
//   const std::size_t per_call = morv_bench::allocations() - before;
//
// Counted are the global `operator new` calls of this thread (the benchmark
// executable replaces them and passes on to malloc); a loopback server's
// allocations on its own thread do not mix in, and C libraries that call
// malloc directly (OpenSSL, zlib) are not seen.
#pragma once

#include <cstddef>

namespace morv_bench {

std::size_t allocations() noexcept;

}  // namespace morv_bench
