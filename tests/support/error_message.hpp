// What a failing call raised, for tests that compare messages byte for byte.
// (The class path of a transport's raw error: raised.hpp.)
//
//   EXPECT_EQ(morv_test::value_error_of([&] { parse("x"); }), "Invalid ...");
//   EXPECT_EQ(morv_test::error_of([&] { build(); }), "...");  // any std::exception
//   EXPECT_EQ(morv_test::typed_error_of([&] { parse("x"); }), "ValueError: Invalid ...");
//   // inside a coroutine, where EXPECT_THROW cannot wrap a co_await:
//   EXPECT_EQ(co_await morv_test::awaited_error_of<RateLimitError>(invoker->invoke(in)), "...");
#pragma once

#include <boost/asio/awaitable.hpp>
#include <exception>
#include <string>
#include <utility>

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

// The message of any `std::exception` that `call` throws, or "<no error>".
template <class Call>
std::string error_of(Call&& call) {
  return value_error_of<std::exception>(std::forward<Call>(call));
}

// Runs `call` and returns what any exception it throws says, as Python prints
// an uncaught one: "ValueError: Invalid ...", or "<no error>".
template <class Call>
std::string typed_error_of(Call&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return morv_core::exception_type_name(error) + ": " + error.what();
  }
  return "<no error>";
}

// Awaits `work` and returns the message of the `Error` it throws, or
// "<no error>" when it finishes normally. Other exceptions propagate.
template <class Error, class T>
boost::asio::awaitable<std::string> awaited_error_of(boost::asio::awaitable<T> work) {
  try {
    co_await std::move(work);
  } catch (const Error& error) {
    co_return std::string(error.what());
  }
  co_return "<no error>";
}

}  // namespace morv_test
