// The class path of the `platform::RawProviderError` a failing call raised.
//
//   EXPECT_EQ(morv_test::raised([&] { send(client, request); }), "httpx.ConnectError");
//
// Returns "<no error>" when `call` returns normally; other exceptions
// propagate, so a test sees them as they are. Inside a coroutine, await
// `raised_by(awaitable)` instead. `raised_error` hands back the whole error,
// for tests that read its status, code or body.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <string>

#include "platform/raw_provider_error.hpp"

namespace morv_test {

template <class Call>
std::string raised(Call&& call) {
  try {
    call();
  } catch (const platform::RawProviderError& error) {
    return error.class_path();
  }
  return "<no error>";
}

// The same, with the error's message after the class path: "httpx.ReadError: ...".
template <class Call>
std::string raised_with_message(Call&& call) {
  try {
    call();
  } catch (const platform::RawProviderError& error) {
    return error.class_path() + ": " + error.what();
  }
  return "<no error>";
}

// The error itself; a call that raises nothing fails the test.
template <class Call>
platform::RawProviderError raised_error(Call&& call) {
  try {
    call();
  } catch (const platform::RawProviderError& error) {
    return error;
  }
  ADD_FAILURE() << "no RawProviderError raised";
  return platform::RawProviderError({});
}

template <class T>
boost::asio::awaitable<std::string> raised_by(boost::asio::awaitable<T> work) {
  try {
    co_await std::move(work);
  } catch (const platform::RawProviderError& error) {
    co_return error.class_path();
  }
  co_return "<no error>";
}

}  // namespace morv_test
