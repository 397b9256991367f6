// How the examples report a failed call: the error's text, which may be
// shown to a user, and below it the cause a developer needs (the library's
// errors carry it in `debug_info()`).
//
//   catch (const std::exception& error) {
//     example::print_failure(error);
//     return 1;
//   }
//
// A realtime session's failure may be a task group's, which only counts its
// tasks' errors: `print_failures(std::current_exception())` prints each of
// them so.
#pragma once

#include <exception>
#include <iostream>
#include <string>

#include "morv_core/base_error.hpp"
#include "morv_core/task_group.hpp"

namespace example {

inline void print_failure(const std::exception& error) {
  std::cerr << "error: " << error.what() << "\n";
  const auto* detailed = dynamic_cast<const morv_core::BaseError*>(&error);
  if (detailed == nullptr || detailed->debug_info().empty()) {
    return;
  }
  std::cerr << "cause:\n";
  for (const auto& [name, value] : detailed->debug_info().entries().items()) {
    std::cerr << "  " << name << ": "
              << (value.is_string() ? value.get<std::string>() : value.dump()) << "\n";
  }
}

inline void print_failures(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const morv_core::ExceptionGroup& group) {
    for (const std::exception_ptr& member : group.exceptions()) {
      print_failures(member);
    }
  } catch (const std::exception& other) {
    print_failure(other);
  } catch (...) {
    std::cerr << "error: unknown error\n";
  }
}

}  // namespace example
