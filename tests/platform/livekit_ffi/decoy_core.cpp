// A shared library that is not LiveKit's client core and says so on stdout
// the moment it is loaded: ffi_library_test.cpp names it liblivekit_ffi.so
// and leaves it in the current directory of a program that must not open it.
#include <cstdio>

namespace {

[[gnu::constructor]] void say_it_was_loaded() {
  std::fputs("the decoy core was loaded\n", stdout);
  std::fflush(stdout);
}

}  // namespace
