/*
 * Builds deprecation messages and logs the warning of a site once until the next reset. The sites
 * that have warned sit in one set for the whole process, guarded by its mutex.
 */
#include "morv_core/deprecation.hpp"

#include <mutex>
#include <set>

#include "morv_core/logger_manager.hpp"

namespace morv_core {
namespace {

struct WarnedSites {
  std::mutex mutex;
  std::set<std::string, std::less<>> sites;
};

// The local static is built on first use, so a call during static initialisation finds it ready.
WarnedSites& warned_sites() {
  static WarnedSites warned;
  return warned;
}

}  // namespace

std::string deprecation_message(std::string_view site, const Deprecation& deprecation) {
  std::string message(site);
  message += " is deprecated";
  if (!deprecation.deprecated_in.empty()) {
    message += " since version ";
    message += deprecation.deprecated_in;
  }
  if (!deprecation.removed_in.empty()) {
    message += " and will be removed in version ";
    message += deprecation.removed_in;
  }
  message += ".";
  if (!deprecation.details.empty()) {
    message += " ";
    message += deprecation.details;
  }
  return message;
}

bool warn_deprecated(std::string_view site, const Deprecation& deprecation) {
  {
    auto& warned = warned_sites();
    std::lock_guard lock(warned.mutex);
    // Lookup and insertion are one step under the lock, so two threads warning for the same site
    // log once. The lock is released before logging.
    if (!warned.sites.emplace(site).second) {
      return false;
    }
  }
  static const Logger logger = LoggerManager().get_logger("morv_core.deprecation");
  logger.warning(deprecation_message(site, deprecation));
  return true;
}

void reset_deprecation_warnings() {
  auto& warned = warned_sites();
  std::lock_guard lock(warned.mutex);
  warned.sites.clear();
}

}  // namespace morv_core
