// A program that prints the path of the LiveKit client core it loaded, or
// why none did (exit 1). ffi_library_test.cpp starts it through PATH.
#include <cstdio>

#include "platform/livekit/internal/ffi_library.hpp"

int main() {
  const platform::livekit::internal::FfiLibrary& library =
      platform::livekit::internal::ffi_library();
  std::puts(library.loaded() ? library.path.c_str() : library.error.c_str());
  return library.loaded() ? 0 : 1;
}
