// The base of pipeline components.
//
// A component is started with `co_await component.run(kwargs)`: the named
// arguments reach its main operation, `run_main`, which each concrete
// component overrides (the C++ form of marking an operation as the main one).
// Its result is handed back as `std::any`; concrete components also offer
// their typed operation directly. `logger()` is the component's logger, named
// after `class_name()` and created on first use.
#pragma once

#include <any>
#include <boost/asio/awaitable.hpp>
#include <mutex>
#include <optional>
#include <string>

#include "morv_core/kwargs.hpp"
#include "morv_core/logger_manager.hpp"

namespace morv_core {

class Component {
 public:
  virtual ~Component() = default;

  boost::asio::awaitable<std::any> run(const Kwargs& kwargs);

  // The concrete class's name: "LMComponent", "GenericLMComponent", ...
  virtual std::string class_name() const { return "Component"; }

 protected:
  Component() = default;
  Component(const Component&) = default;
  Component& operator=(const Component&) = default;

  // The main operation. The default raises NotImplementedError.
  virtual boost::asio::awaitable<std::any> run_main(const Kwargs& kwargs);

  const Logger& logger() const;

 private:
  // Created once per object on first use; a copy makes its own, since the
  // class name it is named after belongs to the object.
  class LazyLogger {
   public:
    LazyLogger() = default;
    LazyLogger(const LazyLogger&) {}
    LazyLogger& operator=(const LazyLogger&) { return *this; }
    std::once_flag once;
    std::optional<Logger> logger;
  };

  mutable LazyLogger logger_;
};

}  // namespace morv_core
