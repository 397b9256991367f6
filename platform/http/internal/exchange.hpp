// One request on one connection, up to the response head.
//
// `start_exchange` takes a pooled connection for the target when there is
// one and opens one otherwise (resolve, proxy tunnel, TLS), writes the request
// head and body in one write and reads the response head past interim 1xx
// answers. A pooled connection the peer closed before any response byte is
// replaced by a fresh one, once. A failed step raises its transport error
// (step_failure.hpp) and closes the connection.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "platform/http/internal/body_source.hpp"
#include "platform/http/internal/client_state.hpp"
#include "platform/http/internal/connection.hpp"
#include "platform/http/internal/request_message.hpp"

namespace platform::http::internal {

struct Exchange {
  std::shared_ptr<Connection> connection;
  std::unique_ptr<ResponseParser> parser;
};

boost::asio::awaitable<Exchange> start_exchange(
    ClientState& state, const RequestTarget& target, RequestMessage& message, bool head_request,
    const std::optional<std::chrono::milliseconds>& timeout);

}  // namespace platform::http::internal
