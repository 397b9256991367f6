#include "platform/http/internal/body_source.hpp"

#include <algorithm>
#include <boost/beast/http/error.hpp>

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
                       std::optional<std::chrono::milliseconds> timeout,
                       std::shared_ptr<const RequestTarget> target)
    : pool_(std::move(pool)),
      connection_(std::move(connection)),
      parser_(std::move(parser)),
      timeout_(timeout),
      target_(std::move(target)) {
  // Decode every chunk of a chunked body that is already buffered, not one
  // per read.
  parser_->eager(true);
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
  // The rest of a body of known length that fits one read (a JSON answer)
  // is decoded straight into the string handed out; anything else goes
  // through the chunk buffer and is copied out as far as it got.
  std::string whole;
  const auto remaining = parser_->content_length_remaining();
  const bool direct = remaining && *remaining <= kReadSize;
  if (direct) {
    whole.resize(static_cast<std::size_t>(*remaining));
  }
  const std::size_t room = direct ? whole.size() : kReadSize;
  auto& body = parser_->get().body();
  body.data = direct ? whole.data() : chunk_buffer();
  body.size = room;
  // Straight to the socket and the parser rather than through Beast's
  // read_some, which hands over one chunk of a chunked body per call and
  // posts a completion even when it needed no I/O.
  while (!decode_buffered(room)) {
    error_code error;
    connection_->start_step(timeout_);
    connection_->buffer().commit(co_await connection_->read_some(error));
    settle_read(error);
  }
  const auto got = finish_read(room);
  if (got == 0) {
    co_return std::nullopt;
  }
  if (direct) {
    whole.resize(got);
    co_return std::move(whole);
  }
  co_return std::string(chunk_.get(), got);
}

asio::awaitable<std::optional<std::string_view>> BodySource::next_view() {
  if (!connection_) {
    co_return std::nullopt;
  }
  auto& body = parser_->get().body();
  body.data = chunk_buffer();
  body.size = kReadSize;
  while (!decode_buffered(kReadSize)) {
    error_code error;
    connection_->start_step(timeout_);
    connection_->buffer().commit(co_await connection_->read_some(error));
    settle_read(error);
  }
  const auto got = finish_read(kReadSize);
  if (got == 0) {
    co_return std::nullopt;
  }
  co_return std::string_view(chunk_.get(), got);
}

char* BodySource::chunk_buffer() {
  if (!chunk_) {
    // Zeroed once, padding included: a view of a short read is followed by
    // bytes a parser reads without using, and none of them is left unwritten.
    chunk_.reset(new char[kReadSize + kViewPadding]());
  }
  return chunk_.get();
}

std::optional<std::uint64_t> BodySource::remaining_size() const noexcept {
  if (!connection_) {
    return 0;
  }
  const auto remaining = parser_->content_length_remaining();
  if (!remaining) {
    return std::nullopt;
  }
  return *remaining;
}

void BodySource::settle_read(error_code error) {
  error = connection_->step_result(error);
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
    fail(error);
  }
}

std::size_t BodySource::finish_read(std::size_t room) {
  const auto got = room - parser_->get().body().size;
  if (parser_->is_done()) {
    finish();
  }
  return got;
}

bool BodySource::decode_buffered(std::size_t room) {
  auto& buffer = connection_->buffer();
  auto& body = parser_->get().body();
  while (buffer.size() != 0 && !parser_->is_done() && body.size != 0) {
    error_code error;
    const auto used = parser_->put(buffer.data(), error);
    buffer.consume(used);
    if (error == bhttp::error::need_more || (!error && used == 0)) {
      break;
    }
    if (error && error != bhttp::error::need_buffer) {
      fail(error);
    }
  }
  return parser_->is_done() || body.size != room;
}

void BodySource::fail(const error_code& error) {
  close();
  raise_step_failure(Step::kRead, error, target_->origin);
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
  connection->end_exchange();
  if (pool && clean) {
    pool->put(std::move(connection));
  } else {
    connection->close();
  }
}

}  // namespace platform::http::internal
