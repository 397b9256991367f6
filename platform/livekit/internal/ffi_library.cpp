#include "platform/livekit/internal/ffi_library.hpp"

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <filesystem>

namespace platform::livekit::internal {

namespace {

constexpr const char* kFileName = "liblivekit_ffi.so";
constexpr const char* kPathVariable = "LIVEKIT_LIB_PATH";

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

// The main program's entry in the loader's list: what dlopen(nullptr) opens.
const link_map* main_program() {
  void* self = dlopen(nullptr, RTLD_LAZY | RTLD_NOLOAD);
  if (self == nullptr) {
    return nullptr;
  }
  link_map* map = nullptr;
  if (dlinfo(self, RTLD_DI_LINKMAP, &map) != 0) {
    map = nullptr;
  }
  dlclose(self);
  return map;
}

// The folder of the program or shared library this code was linked into: an
// application that ships the client core beside itself needs no setting. For
// the main program the loader gives argv[0] as it was written, a bare name
// for a program started through PATH, which would be looked up in the
// current directory: the program's file is the one the kernel started.
std::string folder_of_this_code() {
  Dl_info info{};
  link_map* code = nullptr;
  const link_map* program = main_program();
  if (program == nullptr ||
      dladdr1(reinterpret_cast<const void*>(&ffi_library_candidates), &info,
              reinterpret_cast<void**>(&code), RTLD_DL_LINKMAP) == 0 ||
      code == nullptr) {
    return "";
  }
  const char* name = code == program ? "/proc/self/exe" : info.dli_fname;
  if (name == nullptr || *name == '\0') {
    return "";
  }
  std::error_code error;
  const auto file = std::filesystem::canonical(name, error);
  return error ? "" : file.parent_path().string();
}

}  // namespace

FfiLibrary load_ffi_library(const std::string& path) {
  FfiLibrary library;
  library.path = path;
  if (path.empty()) {
    library.error = std::string("no path to LiveKit's client core (set ") + kPathVariable +
                    " to the path of " + kFileName + ")";
    return library;
  }
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // The loader's reason names the file it looked for already.
    const char* reason = dlerror();
    const std::string why = reason != nullptr ? reason : "unknown error";
    library.error = why.starts_with(path) ? why : path + ": " + why;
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

std::vector<std::string> ffi_library_candidates() {
  const char* chosen = std::getenv(kPathVariable);
  if (chosen != nullptr && *chosen != '\0') {
    return {chosen};
  }
  std::vector<std::string> candidates;
  if (const std::string folder = folder_of_this_code(); !folder.empty()) {
    candidates.push_back(folder + "/" + kFileName);
  }
  candidates.emplace_back(kFileName);
  return candidates;
}

FfiLibrary load_first_ffi_library(const std::vector<std::string>& candidates) {
  std::string tried;
  for (const std::string& candidate : candidates) {
    FfiLibrary library = load_ffi_library(candidate);
    if (library.loaded()) {
      return library;
    }
    tried += (tried.empty() ? "" : "; ") + library.error;
  }
  FfiLibrary none;
  if (const char* chosen = std::getenv(kPathVariable); chosen != nullptr && *chosen != '\0') {
    none.error = "LiveKit's client core did not load from " + std::string(kPathVariable) + " (" +
                 tried + ").";
    return none;
  }
  none.error = "LiveKit's client core (" + std::string(kFileName) + ") did not load; tried " +
               (tried.empty() ? std::string("nothing") : tried) +
               ". The bare name is looked up in LD_LIBRARY_PATH, the program's run path (an "
               "installed morv_inference's library folder) and the system's folders. Set " +
               kPathVariable + " to the library's path to choose it.";
  return none;
}

const FfiLibrary& ffi_library() {
  static const FfiLibrary library = load_first_ffi_library(ffi_library_candidates());
  return library;
}

}  // namespace platform::livekit::internal
extern "C" const char* morv_optional_package_unusable_livekit() {
#if MORV_LIVEKIT_FFI
  const platform::livekit::internal::FfiLibrary& library =
      platform::livekit::internal::ffi_library();
  return library.loaded() ? nullptr : library.error.c_str();
#else
  return nullptr;
#endif
}

extern "C" bool morv_optional_package_probe_livekit() {
#if MORV_LIVEKIT_FFI
  return platform::livekit::internal::ffi_library().loaded();
#else
  // The library may load, but this build has no binding to drive it.
  return false;
#endif
}
