// Checks for the optional provider packages compiled into this build.
//
// Each optional package (a provider client layer such as "openai" or
// "google.genai") is a CMake option `MORV_WITH_<NAME>` (the name upper-cased,
// "." and "-" as "_"), all on for the Debian build. Constructors that need one
// call
//
//   check_optional_packages("openai", {"openai"});
//   check_optional_packages({"livekit", "soxr"}, {"livekit"});
//
// which returns when every package is present and otherwise raises
// ImportError: `error_message` when given, else a text naming the missing
// packages and the extras (CMake options) that provide them.
//
// A package compiled in whose presence is known only at run time (a library
// loaded on first use) is asked through a probe of the layer that loads it:
// "livekit" counts as installed only when LiveKit's client core loads. These
// probes are built in, so the first question already gets the probe's answer,
// whatever the program has constructed before. `set_optional_package_probe`
// replaces a package's probe (or gives one to a package that has none), for
// the process:
//
//   set_optional_package_probe("gspread", &sheets_client_loads);
//
// Tests can make a package look absent for a scope with
// `HideOptionalPackageForTesting hide("openai");`.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morv_core {

void check_optional_packages(std::string_view package, const std::vector<std::string>& extras = {},
                             const std::optional<std::string>& error_message = std::nullopt);
void check_optional_packages(std::initializer_list<std::string_view> packages,
                             const std::vector<std::string>& extras = {},
                             const std::optional<std::string>& error_message = std::nullopt);
void check_optional_packages(const std::vector<std::string>& packages,
                             const std::vector<std::string>& extras = {},
                             const std::optional<std::string>& error_message = std::nullopt);

bool is_optional_package_available(std::string_view package);
// Replaces the probe of `package` (a probe of a module inside a package is
// never asked); a null probe removes it, and a built-in probe answers again.
void set_optional_package_probe(std::string_view package, bool (*probe)());
// The packages compiled into this build, in build order.
std::vector<std::string> compiled_optional_packages();

// Makes `package` look absent while it lives.
class HideOptionalPackageForTesting {
 public:
  explicit HideOptionalPackageForTesting(std::string package);
  ~HideOptionalPackageForTesting();
  HideOptionalPackageForTesting(const HideOptionalPackageForTesting&) = delete;
  HideOptionalPackageForTesting& operator=(const HideOptionalPackageForTesting&) = delete;

 private:
  std::string package_;
};

}  // namespace morv_core
