// The message a call fails with, for tests that compare messages byte for byte.
#pragma once

#include <string>

#include "morv_core/errors.hpp"

namespace morv_test {

// Runs `call` and returns the message of the `Error` it throws, or
// "<no error>" when it returns normally. Other exceptions propagate.
template <class Error = morv_core::ValueError, class Call>
std::string value_error_of(Call&& call) {
  try {
    call();
  } catch (const Error& error) {
    return error.what();
  }
  return "<no error>";
}

}  // namespace morv_test
