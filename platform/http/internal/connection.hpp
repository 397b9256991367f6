// Connections of the HTTP client and the pool that keeps idle ones.
//
// A `Connection` is one TCP or TLS stream with its read buffer, tied to the
// io_context whose coroutine opened it (its sockets belong to that context).
// `ConnectionPool` keeps idle connections per pool key (origin and proxy) and
// hands one back only to a request running on the same context, most
// recently used first, after dropping those that expired or that the peer
// closed or wrote to while idle. Connections whose io_context shuts down are
// dropped with it, so a pool may outlive the contexts it served.
//
// Each step of an exchange (a write, a read) is bounded by the request's
// timeout through one watchdog timer per connection rather than a timer armed
// and cancelled around every socket operation: `start_step` only moves a
// deadline, the watchdog re-arms itself when it wakes early, and a step it
// cuts short reports `beast::error::timeout` through `step_result`.
// `end_exchange` puts the watchdog to rest once the caller's turn is over
// unless another exchange started meanwhile (`close` does at once), so an
// idle connection holds no pending timer that would keep its io_context
// running, and back-to-back requests do not re-arm it each time.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/http/internal/connect.hpp"

namespace platform::http::internal {

using Clock = std::chrono::steady_clock;

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  // Tracks the new connection on `context` so that it is dropped when the
  // context shuts down.
  static std::shared_ptr<Connection> create(boost::asio::execution_context& context,
                                            std::string pool_key, ConnectedStream stream);
  ~Connection() { drop(); }

  // Runs `step(stream)` on whichever stream this connection has.
  template <typename Step>
  decltype(auto) visit(Step&& step) {
    return stream_.tls ? step(*stream_.tls) : step(*stream_.tcp);
  }

  // One read from the socket into `buffer()`: an awaitable of the bytes
  // added, to be committed by the caller; `error` receives the outcome.
  auto read_some(boost::system::error_code& error) {
    return visit([&](auto& stream) {
      return stream.async_read_some(buffer_.prepare(kSocketReadSize),
                                    boost::asio::redirect_error(boost::asio::use_awaitable, error));
    });
  }

  TcpStream& lowest();
  // Bounds the step about to start by `timeout` from now; none lifts the bound.
  void start_step(const std::optional<std::chrono::milliseconds>& timeout);
  // What the caller of a step should see: a step the watchdog cut short
  // (`operation_aborted` after the deadline passed) is a timeout.
  boost::system::error_code step_result(const boost::system::error_code& error);
  // Lifts the deadline once the exchange is over.
  void end_exchange() noexcept;
  bool alive();
  // Whether an idle connection can carry another request: the peer has
  // neither closed it nor sent anything unasked.
  bool looks_reusable();
  // Closes the socket; the stream objects stay until `drop`.
  void close() noexcept;
  // Destroys the stream objects; after this the connection is dead.
  void drop() noexcept;

  boost::beast::flat_buffer& buffer() noexcept { return buffer_; }
  // What one socket read may add to the buffer.
  static constexpr std::size_t kSocketReadSize = 16 * 1024;
  const std::string& pool_key() const noexcept { return pool_key_; }
  boost::asio::execution_context* context() const noexcept { return context_; }
  bool reused() const noexcept { return reused_; }

 private:
  friend class ConnectionPool;

  // These run with `mutex_` held.
  void arm_watchdog();
  void rest_watchdog() noexcept;
  void on_watchdog();

  boost::asio::execution_context* context_ = nullptr;
  std::string pool_key_;
  ConnectedStream stream_;
  boost::beast::flat_buffer buffer_;
  Clock::time_point idle_since_;
  std::unique_ptr<boost::asio::steady_timer> watchdog_;
  // The connection's executor with the properties a post asks for, worked
  // out once: asking for them on a type-erased executor at every post costs
  // more than the post.
  boost::asio::any_io_executor rest_executor_;
  Clock::time_point deadline_ = Clock::time_point::max();
  Clock::time_point watchdog_expiry_;
  std::uint64_t watchdog_generation_ = 0;
  bool watchdog_waiting_ = false;
  bool in_exchange_ = false;
  bool timed_out_ = false;
  bool reused_ = false;
  std::mutex mutex_;
};

class ConnectionPool {
 public:
  ConnectionPool(std::size_t max_idle_per_key, std::chrono::milliseconds expiry)
      : max_idle_per_key_(max_idle_per_key), expiry_(expiry) {}

  // An idle connection for `key` on `context`, or none.
  std::shared_ptr<Connection> take(const std::string& key, boost::asio::execution_context* context);
  // Keeps `connection` for reuse, or closes it when the pool is closed, full
  // or turned off; the oldest idle connection of the key makes room.
  void put(std::shared_ptr<Connection> connection);
  // Closes every idle connection; later `put`s close theirs.
  void close() noexcept;
  bool closed() const;
  std::size_t idle_count() const;

 private:
  std::size_t max_idle_per_key_;
  std::chrono::milliseconds expiry_;
  mutable std::mutex mutex_;
  std::map<std::string, std::deque<std::shared_ptr<Connection>>, std::less<>> idle_;
  bool closed_ = false;
};

}  // namespace platform::http::internal
