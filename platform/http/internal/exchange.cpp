#include "platform/http/internal/exchange.hpp"

#include <array>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <cstdint>
#include <string>

#include "morv_core/errors.hpp"
#include "platform/http/internal/connect.hpp"
#include "platform/http/internal/step_failure.hpp"

namespace platform::http::internal {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using asio::awaitable;
using asio::use_awaitable;
using boost::system::error_code;

namespace {

awaitable<std::shared_ptr<Connection>> open_connection(
    ClientState& state, const RequestTarget& target,
    const std::optional<std::chrono::milliseconds>& timeout) {
  auto executor = co_await asio::this_coro::executor;
  auto& context = asio::query(executor, asio::execution::context);
  ConnectTarget connect_target{
      .url = target.url,
      .proxy = target.proxy ? &*target.proxy : nullptr,
      .timeout = timeout,
      .tls = target.url.is_tls() ? &state.tls_context() : nullptr,
      .address_policy = target.address_policy,
  };
  auto stream = co_await connect(connect_target, kHttpConnectErrors);
  co_return Connection::create(context, target.pool_key, std::move(stream));
}

// Reads a response head, skipping interim 1xx answers (other than a
// protocol switch), which precede the real one.
awaitable<std::unique_ptr<ResponseParser>> read_head(
    Connection& connection, bool head_request,
    const std::optional<std::chrono::milliseconds>& timeout, error_code& error) {
  auto& buffer = connection.buffer();
  for (;;) {
    auto parser = make_parser(head_request);
    connection.start_step(timeout);
    while (!error && !parser->is_header_done()) {
      if (buffer.size() != 0) {
        const auto used = parser->put(buffer.data(), error);
        buffer.consume(used);
        if (error == bhttp::error::need_more) {
          error = {};
        } else if (error || used != 0) {
          continue;
        }
      }
      buffer.commit(co_await connection.read_some(error));
      error = connection.step_result(error);
      if (error == asio::error::eof) {
        // The same distinction Beast draws: a cut head is a partial message,
        // no byte at all means the peer closed an idle connection.
        error = {};
        if (parser->got_some()) {
          parser->put_eof(error);
        } else {
          error = bhttp::error::end_of_stream;
        }
      }
    }
    const auto status = parser->get().result_int();
    if (error || status < 100 || status >= 200 || status == 101) {
      co_return parser;
    }
  }
}

// The body read from its source while it goes out, a piece a write. Pieces
// that add up to another length than the head announced would leave the
// server waiting or reading the next request from them: that is the
// source's fault, raised as a ValueError.
awaitable<void> write_source(Connection& connection, const UploadSource& source,
                             const std::optional<std::chrono::milliseconds>& timeout,
                             error_code& error) {
  const UploadSource::Reader read = source.open();
  std::uint64_t sent = 0;
  for (std::string piece = read(); !piece.empty(); piece = read()) {
    sent += piece.size();
    if (sent > source.size) {
      break;
    }
    connection.start_step(timeout);
    co_await connection.visit([&](auto& stream) {
      return asio::async_write(stream, asio::buffer(piece),
                               asio::redirect_error(use_awaitable, error));
    });
    error = connection.step_result(error);
    if (error) {
      co_return;
    }
  }
  if (sent != source.size) {
    throw morv_core::ValueError(
        "The request body's source gave " + std::string(sent > source.size ? "more than " : "") +
        std::to_string(sent) + " bytes where its size is " + std::to_string(source.size) + ".");
  }
}

}  // namespace

// One request on one connection (a pooled one when possible), up to the
// response head. A pooled connection that turns out closed by the peer before
// any response byte is replaced by a fresh one, once.
awaitable<Exchange> start_exchange(ClientState& state, const RequestTarget& target,
                                   RequestMessage& message, bool head_request,
                                   const std::optional<std::chrono::milliseconds>& timeout) {
  auto* context = &asio::query(co_await asio::this_coro::executor, asio::execution::context);
  const std::string& where = target.origin;
  for (int attempt = 0;; ++attempt) {
    std::shared_ptr<Connection> connection;
    if (attempt == 0) {
      connection = state.pool->take(target.pool_key, context);
    }
    if (!connection) {
      connection = co_await open_connection(state, target, timeout);
    }
    const bool reused = connection->reused();
    error_code error;
    connection->start_step(timeout);
    const std::array<asio::const_buffer, 2> wire{asio::buffer(message.head),
                                                 asio::buffer(message.body)};
    co_await connection->visit([&](auto& stream) {
      return asio::async_write(stream, wire, asio::redirect_error(use_awaitable, error));
    });
    error = connection->step_result(error);
    if (!error && message.source != nullptr) {
      try {
        co_await write_source(*connection, *message.source, timeout, error);
      } catch (...) {
        connection->close();
        throw;
      }
    }
    if (error) {
      connection->close();
      if (reused && is_peer_gone(error)) {
        continue;
      }
      raise_step_failure(Step::kWrite, error, where);
    }
    auto parser = co_await read_head(*connection, head_request, timeout, error);
    if (error) {
      connection->close();
      if (reused && !parser->got_some() && is_peer_gone(error)) {
        continue;
      }
      raise_step_failure(Step::kRead, error, where);
    }
    co_return Exchange{std::move(connection), std::move(parser)};
  }
}

}  // namespace platform::http::internal
