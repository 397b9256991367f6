// How the examples report a failed call: the error's text, which may be
// shown to a user, and below it the cause a developer needs (the library's
// errors carry it in `debug_info()`).
//
//   catch (const std::exception& error) {
//     example::print_failure(error);
//     return 1;
//   }
#pragma once

#include <exception>
#include <iostream>

#include "morv_core/base_error.hpp"

namespace example {

inline void print_failure(const std::exception& error) {
  std::cerr << "error: " << error.what() << "\n";
  const auto* detailed = dynamic_cast<const morv_core::BaseError*>(&error);
  if (detailed != nullptr && !detailed->debug_info().empty())
    std::cerr << "cause: " << detailed->debug_info() << "\n";
}

}  // namespace example
