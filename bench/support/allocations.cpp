// The replaceable global allocation functions, counting per thread. Every
// form ends in these few, so aligned and nothrow allocations count too.
#include "bench/support/allocations.hpp"

#include <cstdlib>
#include <new>

namespace {

// Both helpers below raise this count and allocations() reads it. Being per thread, it needs no
// lock or atomic. No delete lowers it, so a caller subtracts two readings taken on the same
// thread.
thread_local std::size_t allocated = 0;

void* allocate_counted(std::size_t size) {
  ++allocated;
  // malloc(0) may return null, which would look like exhaustion here, so an empty request asks for
  // one byte.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) {
    return memory;
  }
  throw std::bad_alloc();
}

void* allocate_counted_aligned(std::size_t size, std::align_val_t alignment) {
  ++allocated;
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  const std::size_t rounded = (size + align - 1) / align * align;
  // Size 100 at alignment 64 rounds to 163 / 64 * 64 = 128; size 0 rounds to 0 and takes one full
  // alignment instead.
  if (void* memory = std::aligned_alloc(align, rounded == 0 ? align : rounded)) {
    return memory;
  }
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) {
  return allocate_counted(size);
}
void* operator new[](std::size_t size) {
  return allocate_counted(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate_counted(size);
  } catch (...) {
    // An exception leaving a noexcept function would terminate the program, so failure becomes
    // null; the attempt stays counted.
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return allocate_counted(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return allocate_counted_aligned(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return allocate_counted_aligned(size, alignment);
}
// Must stay paired with malloc above; free accepts null, as delete requires.
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete[](void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
  std::free(memory);
}
// free also releases aligned_alloc memory, so the alignment is not needed.
void operator delete(void* memory, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept {
  std::free(memory);
}
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept {
  std::free(memory);
}

namespace morv_bench {

std::size_t allocations() noexcept {
  return allocated;
}

}  // namespace morv_bench
