#include "platform/http/internal/body_source.hpp"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/read.hpp>

#include "platform/http/internal/step_failure.hpp"

namespace platform::http::internal {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
using boost::system::error_code;

std::unique_ptr<ResponseParser> make_parser(bool head_request) {
  auto parser = std::make_unique<ResponseParser>();
  parser->header_limit(kMaxResponseHeadBytes);
  parser->body_limit(boost::none);
  parser->skip(head_request);
  return parser;
}

BodySource::BodySource(std::weak_ptr<ConnectionPool> pool, std::shared_ptr<Connection> connection,
                       std::unique_ptr<ResponseParser> parser,
                       std::optional<std::chrono::milliseconds> timeout, std::string where)
    : pool_(std::move(pool)),
      connection_(std::move(connection)),
      parser_(std::move(parser)),
      timeout_(timeout),
      where_(std::move(where)) {
  if (parser_->is_done()) {
    finish();
  }
}

BodySource::~BodySource() {
  close();
}

asio::awaitable<std::optional<std::string>> BodySource::next() {
  if (!connection_) {
    co_return std::nullopt;
  }
  if (!chunk_) {
    chunk_.reset(new char[kReadSize]);  // left uninitialised: the parser fills it
  }
  while (!parser_->is_done()) {
    auto& body = parser_->get().body();
    body.data = chunk_.get();
    body.size = kReadSize;
    error_code error;
    connection_->set_deadline(timeout_);
    co_await connection_->visit([&](auto& stream) {
      return bhttp::async_read_some(stream, connection_->buffer(), *parser_,
                                    asio::redirect_error(asio::use_awaitable, error));
    });
    if (error == bhttp::error::need_buffer) {
      error = {};
    }
    if (error && is_peer_close(error)) {
      // Over TLS a peer that closes without close_notify reports a truncated
      // stream: the end of a body read to EOF, a cut otherwise.
      if (parser_->need_eof()) {
        error = {};
        parser_->put_eof(error);
      } else {
        error = bhttp::error::partial_message;
      }
    }
    if (error) {
      close();
      raise_step_failure(Step::kRead, error, where_);
    }
    const auto got = kReadSize - parser_->get().body().size;
    if (got > 0) {
      std::string chunk(chunk_.get(), got);
      if (parser_->is_done()) {
        finish();
      }
      co_return chunk;
    }
  }
  finish();
  co_return std::nullopt;
}

void BodySource::close() noexcept {
  if (connection_) {
    connection_->close();
    connection_.reset();
  }
}

void BodySource::finish() {
  if (!connection_) {
    return;
  }
  auto connection = std::move(connection_);
  connection_.reset();
  auto pool = pool_.lock();
  const bool clean = parser_->keep_alive() && connection->buffer().size() == 0;
  if (pool && clean) {
    connection->set_deadline(std::nullopt);
    pool->put(std::move(connection));
  } else {
    connection->close();
  }
}

}  // namespace platform::http::internal
