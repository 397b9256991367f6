// The error of a division by zero (Python's `ZeroDivisionError`), raised where
// a computation would otherwise return an infinity or a not-a-number.
#pragma once

#include <stdexcept>
#include <string>

#include "morv_core/errors.hpp"

namespace morv_core {

class ZeroDivisionError : public std::domain_error, public PyException {
 public:
  explicit ZeroDivisionError(const std::string& message) : std::domain_error(message) {}
  const char* type_name() const noexcept override { return "ZeroDivisionError"; }
};

}  // namespace morv_core
