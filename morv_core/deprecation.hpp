// Deprecation warnings: a fixed wording, logged once per site.
//
//   const Deprecation kListSkill{"0.6.0", "0.7.0", "Use `skill.list()` instead."};
//   warn_deprecated("list_skill", kListSkill);
//   // WARNING morv_core.deprecation: list_skill is deprecated since version 0.6.0
//   //   and will be removed in version 0.7.0. Use `skill.list()` instead.
//
// The first call for a site logs at warning level; later calls for the same
// site stay silent until `reset_deprecation_warnings()`. `deprecated(...)`
// wraps a callable so that every call warns (once per site) and then runs it,
// with its arguments and result passed through unchanged.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace morv_core {

struct Deprecation {
  std::string_view deprecated_in;
  std::string_view removed_in;
  std::string_view details;
};

// "<site> is deprecated since version <deprecated_in> and will be removed in
// version <removed_in>. <details>" (parts left out when empty).
std::string deprecation_message(std::string_view site, const Deprecation& deprecation);

// Logs the warning unless this site has already warned. Returns true when it
// logged.
bool warn_deprecated(std::string_view site, const Deprecation& deprecation);

// Every site warns again on its next use.
void reset_deprecation_warnings();

template <typename Fn>
auto deprecated(std::string site, Deprecation deprecation, Fn fn) {
  return [site = std::move(site), deprecation,
          fn = std::move(fn)]<typename... Args>(Args&&... args) -> decltype(auto) {
    warn_deprecated(site, deprecation);
    return fn(std::forward<Args>(args)...);
  };
}

}  // namespace morv_core
