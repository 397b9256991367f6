#include "morv_core/optional_packages.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "morv_core/ascii.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/python_repr.hpp"

#ifndef MORV_OPTIONAL_PACKAGES
#define MORV_OPTIONAL_PACKAGES ""
#endif

// The probes of the packages whose presence is known only at run time, each
// defined by the platform layer that loads the package. A program that links
// the layer keeps its probe (the layer adds the link option --undefined for
// it), so the answer is the probe's from the first question on, whatever
// asks and whatever the program has constructed. The references are weak:
// morv_core depends on no layer above it, and a program without the layer
// has no probe, where the package counts as missing.
extern "C" bool morv_optional_package_probe_livekit() __attribute__((weak));
// Why a built-in package is compiled in but not usable (the loader's reason),
// null when there is none to tell.
extern "C" const char* morv_optional_package_unusable_livekit() __attribute__((weak));

namespace morv_core {
namespace {

struct BuiltInProbe {
  std::string_view package;
  bool (*probe)();
  const char* (*unusable)();
};

const BuiltInProbe kBuiltInProbes[] = {
    {"livekit", &morv_optional_package_probe_livekit, &morv_optional_package_unusable_livekit},
};

struct HiddenPackages {
  std::mutex mutex;
  std::map<std::string, int, std::less<>> counts;
  std::map<std::string, bool (*)(), std::less<>> probes;
};

HiddenPackages& hidden_packages() {
  static HiddenPackages hidden;
  return hidden;
}

bool is_hidden(std::string_view package) {
  auto& hidden = hidden_packages();
  std::lock_guard lock(hidden.mutex);
  const auto it = hidden.counts.find(package);
  return it != hidden.counts.end() && it->second > 0;
}

// What decides whether the compiled `package` is there at run time: the
// probe a caller set, else the built-in one.
struct Probe {
  // False for a package that is there whenever it is compiled in.
  bool asked = false;
  // Null for a built-in probe whose layer this program does not link.
  bool (*probe)() = nullptr;
};

Probe probe_of(std::string_view package) {
  {
    auto& hidden = hidden_packages();
    std::lock_guard lock(hidden.mutex);
    if (const auto it = hidden.probes.find(package); it != hidden.probes.end()) {
      return Probe{true, it->second};
    }
  }
  for (const BuiltInProbe& built_in : kBuiltInProbes) {
    if (built_in.package == package) {
      return Probe{true, built_in.probe};
    }
  }
  return Probe{};
}

std::string option_name(std::string_view package) {
  std::string name = "MORV_WITH_";
  for (const char c : package) {
    name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? ascii_upper(c) : '_');
  }
  return name;
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    out += out.empty() ? "" : ", ";
    out += py_repr_str(item);
  }
  return out;
}

// Whether `package` (or the package holding it) is compiled into this build.
bool is_compiled(std::string_view package);

// Why a package compiled in is not there at run time, as a sentence: the
// probe's own reason when it has one. No CMake option helps there.
std::string unusable_sentence(const std::string& package) {
  std::string sentence =
      "The optional package " + py_repr_str(package) + " is built in but not usable here";
  for (const BuiltInProbe& built_in : kBuiltInProbes) {
    if (package.starts_with(built_in.package) && built_in.unusable != nullptr) {
      if (const char* reason = built_in.unusable(); reason != nullptr && *reason != '\0') {
        return sentence + ": " + reason;
      }
    }
  }
  return sentence + ".";
}

void check(const std::vector<std::string>& packages, const std::vector<std::string>& extras,
           const std::optional<std::string>& error_message) {
  std::vector<std::string> missing;
  std::vector<std::string> unusable;
  for (const auto& package : packages) {
    if (is_optional_package_available(package)) {
      continue;
    }
    (is_compiled(package) && !is_hidden(package) ? unusable : missing).push_back(package);
  }
  if (missing.empty() && unusable.empty()) {
    return;
  }
  if (error_message) {
    throw ImportError(*error_message);
  }
  std::string message;
  if (!missing.empty()) {
    message = missing.size() == 1 ? "The optional package " : "The optional packages ";
    message += quoted_list(missing);
    message += missing.size() == 1 ? " is" : " are";
    message += " not available in this build.";
    std::vector<std::string> options;
    for (const auto& package : missing) {
      options.push_back(option_name(package) + "=ON");
    }
    if (!extras.empty()) {
      message += extras.size() == 1 ? " Install the extra " : " Install the extras ";
      message += quoted_list(extras);
    } else {
      message += " Enable it";
    }
    message += " (CMake option";
    message += options.size() == 1 ? " " : "s ";
    for (std::size_t i = 0; i < options.size(); ++i) {
      message += (i == 0 ? "" : ", ") + options[i];
    }
    message += ").";
  }
  for (const auto& package : unusable) {
    message += (message.empty() ? "" : " ") + unusable_sentence(package);
  }
  throw ImportError(message);
}

}  // namespace

std::vector<std::string> compiled_optional_packages() {
  std::vector<std::string> packages;
  const std::string_view list = MORV_OPTIONAL_PACKAGES;
  std::size_t start = 0;
  while (start < list.size()) {
    const std::size_t end = std::min(list.find(',', start), list.size());
    if (end > start) {
      packages.emplace_back(list.substr(start, end - start));
    }
    start = end + 1;
  }
  return packages;
}

namespace {

// The compiled package that `package` is or lies inside: a module inside a
// package ("google.genai.types") is there when its package is.
const std::string* covering_package(std::string_view package) {
  static const std::vector<std::string> compiled = compiled_optional_packages();
  const auto covering = std::find_if(compiled.begin(), compiled.end(), [&](const auto& name) {
    return package == name || (package.starts_with(name) && package.size() > name.size() &&
                               package[name.size()] == '.');
  });
  return covering == compiled.end() ? nullptr : &*covering;
}

bool is_compiled(std::string_view package) {
  return covering_package(package) != nullptr;
}

}  // namespace

bool is_optional_package_available(std::string_view package) {
  if (is_hidden(package)) {
    return false;
  }
  const std::string* covering = covering_package(package);
  if (covering == nullptr) {
    return false;
  }
  // Asked outside the lock: a probe may take a while (it loads a library).
  const Probe probe = probe_of(*covering);
  return !probe.asked || (probe.probe != nullptr && probe.probe());
}

void check_optional_packages(std::string_view package, const std::vector<std::string>& extras,
                             const std::optional<std::string>& error_message) {
  check({std::string(package)}, extras, error_message);
}

void check_optional_packages(std::initializer_list<std::string_view> packages,
                             const std::vector<std::string>& extras,
                             const std::optional<std::string>& error_message) {
  check(std::vector<std::string>(packages.begin(), packages.end()), extras, error_message);
}

void check_optional_packages(const std::vector<std::string>& packages,
                             const std::vector<std::string>& extras,
                             const std::optional<std::string>& error_message) {
  check(packages, extras, error_message);
}

void set_optional_package_probe(std::string_view package, bool (*probe)()) {
  auto& hidden = hidden_packages();
  std::lock_guard lock(hidden.mutex);
  if (probe == nullptr) {
    hidden.probes.erase(std::string(package));
  } else {
    hidden.probes.insert_or_assign(std::string(package), probe);
  }
}

HideOptionalPackageForTesting::HideOptionalPackageForTesting(std::string package)
    : package_(std::move(package)) {
  auto& hidden = hidden_packages();
  std::lock_guard lock(hidden.mutex);
  ++hidden.counts[package_];
}

HideOptionalPackageForTesting::~HideOptionalPackageForTesting() {
  auto& hidden = hidden_packages();
  std::lock_guard lock(hidden.mutex);
  --hidden.counts[package_];
}

}  // namespace morv_core
