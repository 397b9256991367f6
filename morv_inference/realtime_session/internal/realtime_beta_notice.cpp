/*
 * Joins fixed text and the caller's class name into a single log message, copying the name into a
 * std::string because `+` cannot join a literal and a string_view.
 */
#include "morv_inference/realtime_session/internal/realtime_beta_notice.hpp"

namespace morv_inference::realtime_session::internal {

void log_realtime_beta_notice(const morv_core::Logger& logger, std::string_view class_name) {
  logger.info("The '" + std::string(class_name) +
              "' class is currently in beta and may be subject to changes in the future.\n"
              "It is intended only for quick prototyping in local environments.\n"
              "Please avoid using it in production environments.");
}

}  // namespace morv_inference::realtime_session::internal
