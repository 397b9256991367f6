// Reads a provider stream as the invokers read it: each value in place, the
// buffered ones without suspending, and `visit` called with each until the
// stream ends.
//
//   co_await morv_test::read_in_place(stream, [&](const ServerEvent& event) { ... });
//
// `visit` is taken by value into the coroutine's frame: capture by reference.
#pragma once

#include <boost/asio/awaitable.hpp>

namespace morv_test {

template <class Stream, class Visit>
boost::asio::awaitable<void> read_in_place(Stream& stream, Visit visit) {
  for (;;) {
    const auto* value = stream.try_next_in_place();
    if (value == nullptr && (value = co_await stream.next_in_place()) == nullptr) {
      co_return;
    }
    visit(*value);
  }
}

}  // namespace morv_test
