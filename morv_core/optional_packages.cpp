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

namespace morv_core {
namespace {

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

bool (*probe_of(std::string_view package))() {
  auto& hidden = hidden_packages();
  std::lock_guard lock(hidden.mutex);
  const auto it = hidden.probes.find(package);
  return it == hidden.probes.end() ? nullptr : it->second;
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

void check(const std::vector<std::string>& packages, const std::vector<std::string>& extras,
           const std::optional<std::string>& error_message) {
  std::vector<std::string> missing;
  for (const auto& package : packages) {
    if (!is_optional_package_available(package)) {
      missing.push_back(package);
    }
  }
  if (missing.empty()) {
    return;
  }
  if (error_message) {
    throw ImportError(*error_message);
  }
  std::string message = missing.size() == 1 ? "The optional package " : "The optional packages ";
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

bool is_optional_package_available(std::string_view package) {
  static const std::vector<std::string> compiled = compiled_optional_packages();
  if (is_hidden(package)) {
    return false;
  }
  // Asked outside the lock: a probe may take a while (it loads a library).
  if (bool (*probe)() = probe_of(package); probe != nullptr && !probe()) {
    return false;
  }
  // A module inside a package ("google.genai.types") is there when its
  // package is.
  for (const auto& name : compiled) {
    if (package == name || (package.starts_with(name) && package.size() > name.size() &&
                            package[name.size()] == '.')) {
      return true;
    }
  }
  return false;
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
