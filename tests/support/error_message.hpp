// What a failing call raised, for tests that compare messages byte for byte
// and for tests of transports that check the provider library's class path.
//
//   EXPECT_EQ(morv_test::value_error_of([&] { parse("x"); }), "Invalid ...");
//   EXPECT_EQ(morv_test::raised_class_path([&] { run(client.send(request)); }),
//             "httpx.ConnectTimeout");
#pragma once

#include <string>

#include "morv_core/errors.hpp"
#include "platform/raw_provider_error.hpp"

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

// Runs `call` and returns the class path of the `platform::RawProviderError`
// it throws ("httpx.ReadTimeout"), or "<no error>" when it returns normally.
// Other exceptions propagate.
template <class Call>
std::string raised_class_path(Call&& call) {
  try {
    call();
  } catch (const platform::RawProviderError& error) {
    return error.class_path();
  }
  return "<no error>";
}

}  // namespace morv_test
