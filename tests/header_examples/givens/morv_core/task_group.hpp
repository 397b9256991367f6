/*
 * Offers two coroutines that finish on their first resume, without waiting on anything.
 */
#pragma once

using boost::asio::awaitable;
inline awaitable<void> send_loop() {
  co_return;
}
inline awaitable<void> receive_loop() {
  co_return;
}
