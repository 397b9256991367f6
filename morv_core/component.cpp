#include "morv_core/component.hpp"

#include <mutex>

#include "morv_core/errors.hpp"

namespace morv_core {

boost::asio::awaitable<std::any> Component::run(const Kwargs& kwargs) {
  co_return co_await run_main(kwargs);
}

boost::asio::awaitable<std::any> Component::run_main(const Kwargs&) {
  throw NotImplementedError(class_name() + " does not define a main operation");
  co_return std::any();
}

const Logger& Component::logger() const {
  // Created lazily: the class name is virtual and cannot be read while the
  // base is being constructed.
  std::call_once(logger_.once,
                 [this] { logger_.logger.emplace(LoggerManager().get_logger(class_name())); });
  return *logger_.logger;
}

}  // namespace morv_core
