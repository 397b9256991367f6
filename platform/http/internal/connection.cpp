#include "platform/http/internal/connection.hpp"

#include <sys/socket.h>

#include <boost/asio/execution.hpp>
#include <boost/beast/core/error.hpp>
#include <cerrno>
#include <vector>

namespace platform::http::internal {

namespace asio = boost::asio;
namespace beast = boost::beast;

namespace {

// Drops the connections opened on an execution context when that context
// shuts down, before its socket services go away.
class ConnectionAnchor : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit ConnectionAnchor(asio::execution_context& context)
      : asio::execution_context::service(context) {}

  void track(const std::shared_ptr<Connection>& connection) {
    std::lock_guard lock(mutex_);
    std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
    connections_.push_back(connection);
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<Connection>> connections;
    {
      std::lock_guard lock(mutex_);
      connections.swap(connections_);
    }
    for (auto& weak : connections) {
      if (auto connection = weak.lock()) {
        connection->drop();
      }
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<Connection>> connections_;
};

}  // namespace

std::shared_ptr<Connection> Connection::create(asio::execution_context& context,
                                               std::string pool_key, ConnectedStream stream) {
  auto connection = std::make_shared<Connection>();
  connection->context_ = &context;
  connection->pool_key_ = std::move(pool_key);
  connection->stream_ = std::move(stream);
  // The watchdog bounds every later step; a deadline left on the stream by
  // the connect steps would make Beast arm its own timer around each read.
  connection->lowest().expires_never();
  connection->watchdog_ = std::make_unique<asio::steady_timer>(connection->lowest().get_executor());
  connection->rest_executor_ = asio::prefer(
      asio::require(connection->watchdog_->get_executor(), asio::execution::blocking.never),
      asio::execution::relationship.fork);
  asio::use_service<ConnectionAnchor>(context).track(connection);
  return connection;
}

TcpStream& Connection::lowest() {
  return stream_.tls ? beast::get_lowest_layer(*stream_.tls) : *stream_.tcp;
}

void Connection::start_step(const std::optional<std::chrono::milliseconds>& timeout) {
  std::lock_guard lock(mutex_);
  in_exchange_ = true;
  timed_out_ = false;
  if (!timeout) {
    deadline_ = Clock::time_point::max();
    return;
  }
  // Reading the clock is all a step costs while the watchdog already waits
  // for an earlier time: it re-arms for this deadline when it wakes.
  deadline_ = Clock::now() + *timeout;
  if (watchdog_ && (!watchdog_waiting_ || deadline_ < watchdog_expiry_)) {
    arm_watchdog();
  }
}

boost::system::error_code Connection::step_result(const boost::system::error_code& error) {
  std::lock_guard lock(mutex_);
  if (error == asio::error::operation_aborted && timed_out_) {
    return beast::error::timeout;
  }
  return error;
}

void Connection::end_exchange() noexcept {
  std::lock_guard lock(mutex_);
  in_exchange_ = false;
  deadline_ = Clock::time_point::max();
  if (!watchdog_waiting_) {
    return;
  }
  // Put to rest once the caller's current turn is over rather than now: a
  // caller that sends again right away (the common case on a kept-alive
  // connection) finds the watchdog still waiting and re-arming it costs
  // nothing, while a caller that is done leaves no pending timer behind.
  rest_executor_.execute([weak = weak_from_this()] {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      if (!self->in_exchange_) {
        self->rest_watchdog();
      }
    }
  });
}

void Connection::arm_watchdog() {
  // A new wait makes any pending one stale (setting the expiry cancels it).
  const auto generation = ++watchdog_generation_;
  watchdog_waiting_ = true;
  watchdog_expiry_ = deadline_;
  watchdog_->expires_at(deadline_);
  watchdog_->async_wait([weak = weak_from_this(), generation](const boost::system::error_code&) {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      if (self->watchdog_generation_ == generation) {
        self->on_watchdog();
      }
    }
  });
}

void Connection::rest_watchdog() noexcept {
  deadline_ = Clock::time_point::max();
  if (watchdog_waiting_ && watchdog_) {
    ++watchdog_generation_;
    watchdog_waiting_ = false;
    watchdog_->cancel();
  }
}

// Runs when the current wait ends (a stale one never gets here): the
// deadline may have moved since it was armed.
void Connection::on_watchdog() {
  watchdog_waiting_ = false;
  if (!watchdog_ || deadline_ == Clock::time_point::max()) {
    return;
  }
  if (Clock::now() < deadline_) {
    arm_watchdog();
    return;
  }
  // Cancelling leaves the socket open, so a deadline that passes between
  // steps (no operation pending) costs nothing; the step's caller closes
  // the connection on the timeout it sees.
  timed_out_ = true;
  deadline_ = Clock::time_point::max();
  boost::system::error_code ignored;
  lowest().socket().cancel(ignored);
}

bool Connection::alive() {
  std::lock_guard lock(mutex_);
  return stream_.tcp || stream_.tls;
}

bool Connection::looks_reusable() {
  std::lock_guard lock(mutex_);
  if (!stream_.tcp && !stream_.tls) {
    return false;
  }
  char byte;
  const auto got = ::recv(lowest().socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void Connection::close() noexcept {
  std::lock_guard lock(mutex_);
  in_exchange_ = false;
  rest_watchdog();
  if (stream_.tcp || stream_.tls) {
    boost::system::error_code ignored;
    lowest().socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    lowest().socket().close(ignored);
  }
}

void Connection::drop() noexcept {
  std::lock_guard lock(mutex_);
  watchdog_.reset();
  rest_executor_ = {};
  watchdog_waiting_ = false;
  stream_.tls.reset();
  stream_.tcp.reset();
}

std::shared_ptr<Connection> ConnectionPool::take(const std::string& key,
                                                 asio::execution_context* context) {
  std::vector<std::shared_ptr<Connection>> stale;
  std::shared_ptr<Connection> found;
  {
    std::lock_guard lock(mutex_);
    auto it = idle_.find(key);
    if (it == idle_.end()) {
      return nullptr;
    }
    auto& queue = it->second;
    const auto now = Clock::now();
    std::erase_if(queue, [&](const std::shared_ptr<Connection>& connection) {
      const bool expired = !connection->alive() || now - connection->idle_since_ > expiry_;
      if (expired) {
        stale.push_back(connection);
      }
      return expired;
    });
    // Most recently used first: it is the least likely to have been closed by the peer.
    for (auto entry = queue.rbegin(); entry != queue.rend(); ++entry) {
      if ((*entry)->context_ == context) {
        found = *entry;
        queue.erase(std::next(entry).base());
        break;
      }
    }
  }
  for (auto& connection : stale) {
    connection->close();
  }
  if (found && !found->looks_reusable()) {
    found->close();
    return nullptr;
  }
  return found;
}

void ConnectionPool::put(std::shared_ptr<Connection> connection) {
  std::shared_ptr<Connection> evicted;
  {
    std::lock_guard lock(mutex_);
    if (!closed_ && max_idle_per_key_ > 0 && connection->alive()) {
      auto& queue = idle_[connection->pool_key_];
      connection->idle_since_ = Clock::now();
      connection->reused_ = true;
      queue.push_back(std::move(connection));
      if (queue.size() > max_idle_per_key_) {
        evicted = std::move(queue.front());
        queue.pop_front();
      }
    }
  }
  if (connection) {
    connection->close();
  }
  if (evicted) {
    evicted->close();
  }
}

void ConnectionPool::close() noexcept {
  decltype(idle_) connections;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    connections.swap(idle_);
  }
  for (auto& [key, queue] : connections) {
    for (auto& connection : queue) {
      connection->close();
    }
  }
}

bool ConnectionPool::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::size_t ConnectionPool::idle_count() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const auto& [key, queue] : idle_) {
    count += queue.size();
  }
  return count;
}

}  // namespace platform::http::internal
