// LiveKit's client core, liblivekit_ffi, opened once per process.
//
//   const FfiLibrary& library = ffi_library();
//   if (!library.loaded()) { /* library.error says why */ }
//   library.functions.request(...);
//
// The file is the one LIVEKIT_LIB_PATH names when it is set and not empty;
// else liblivekit_ffi.so beside the file that holds this code: the program's
// own (/proc/self/exe, so a program started through PATH finds its copy and
// the current directory plays no part) or the shared library it was linked
// into. Then by name through the loader's search, which takes the program's
// run path: the installed package's library folder, or in the build tree the
// unpacked `livekit` wheel (cmake/MorvLivekit.cmake sets both). No path of
// the machine that built the library is compiled in. It is opened with
// RTLD_NOW | RTLD_LOCAL, so the libwebrtc and BoringSSL inside stay out of
// the process's symbol space, and never closed: its runtime threads live
// until the process ends. The four C functions are declared here, as the
// library exports them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
using livekit_ffi_callback = void (*)(const std::uint8_t* data, std::size_t len);
using livekit_ffi_initialize_fn = void (*)(livekit_ffi_callback callback, bool capture_logs,
                                           const char* sdk, const char* sdk_version);
using livekit_ffi_request_fn = std::uint64_t (*)(const std::uint8_t* data, std::size_t len,
                                                 const std::uint8_t** res_ptr,
                                                 std::size_t* res_len);
using livekit_ffi_drop_handle_fn = bool (*)(std::uint64_t handle);
using livekit_ffi_dispose_fn = void (*)();

// Whether the optional package "livekit" is there: this build holds the
// binding and `ffi_library` loads. morv_core's package check asks it (by this
// name, through a weak reference), and every program that links the platform
// library keeps it (cmake/MorvLivekit.cmake adds --undefined for it).
bool morv_optional_package_probe_livekit();
// Why the package is built in but not usable: the loader's error, null when
// it loads (or this build holds no binding). morv_core's ImportError tells it.
const char* morv_optional_package_unusable_livekit();
}

namespace platform::livekit::internal {

struct FfiFunctions {
  livekit_ffi_initialize_fn initialize = nullptr;
  livekit_ffi_request_fn request = nullptr;
  livekit_ffi_drop_handle_fn drop_handle = nullptr;
  livekit_ffi_dispose_fn dispose = nullptr;
};

struct FfiLibrary {
  std::string path;
  FfiFunctions functions;
  // Empty when the library loaded.
  std::string error;

  bool loaded() const noexcept { return error.empty(); }
};

// Opens `path`, a path or a bare file name for the loader's search (no
// caching).
FfiLibrary load_ffi_library(const std::string& path);
// What `ffi_library` tries, in order: LIVEKIT_LIB_PATH alone when it is set,
// else the file beside the program (or shared library) and the bare name.
std::vector<std::string> ffi_library_candidates();
// The first of `candidates` that loads; when none does, an error that names
// each with the loader's reason, and LIVEKIT_LIB_PATH.
FfiLibrary load_first_ffi_library(const std::vector<std::string>& candidates);
// The process's library, opened on the first call.
const FfiLibrary& ffi_library();

}  // namespace platform::livekit::internal
