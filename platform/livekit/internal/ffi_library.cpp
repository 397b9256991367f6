#include "platform/livekit/internal/ffi_library.hpp"

#include <dlfcn.h>

#include <cstdlib>

#ifndef MORV_LIVEKIT_LIB_PATH
#define MORV_LIVEKIT_LIB_PATH ""
#endif

namespace platform::livekit::internal {

namespace {

template <typename Function>
bool find_symbol(void* library, const char* name, Function& out, std::string& error) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    error = std::string("it does not export ") + name;
    return false;
  }
  out = reinterpret_cast<Function>(symbol);
  return true;
}

}  // namespace

FfiLibrary load_ffi_library(const std::string& path) {
  FfiLibrary library;
  library.path = path;
  if (path.empty()) {
    library.error =
        "LiveKit's client core (liblivekit_ffi) was not found when this library was built; "
        "install it with scripts/install-livekit or set LIVEKIT_LIB_PATH to its path";
    return library;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    library.error = "LiveKit's client core could not be loaded from " + path + ": " +
                    (why != nullptr ? why : "unknown error");
    return library;
  }
  std::string missing;
  FfiFunctions& f = library.functions;
  if (!find_symbol(handle, "livekit_ffi_initialize", f.initialize, missing) ||
      !find_symbol(handle, "livekit_ffi_request", f.request, missing) ||
      !find_symbol(handle, "livekit_ffi_drop_handle", f.drop_handle, missing) ||
      !find_symbol(handle, "livekit_ffi_dispose", f.dispose, missing)) {
    library.error = path + " is not LiveKit's client core: " + missing;
    library.functions = {};
    dlclose(handle);
  }
  return library;
}

std::string ffi_library_path() {
  const char* chosen = std::getenv("LIVEKIT_LIB_PATH");
  return chosen != nullptr && *chosen != '\0' ? chosen : MORV_LIVEKIT_LIB_PATH;
}

const FfiLibrary& ffi_library() {
  static const FfiLibrary library = load_ffi_library(ffi_library_path());
  return library;
}

}  // namespace platform::livekit::internal

extern "C" bool morv_optional_package_probe_livekit() {
#if MORV_LIVEKIT_FFI
  return platform::livekit::internal::ffi_library().loaded();
#else
  // The library may load, but this build has no binding to drive it.
  return false;
#endif
}
