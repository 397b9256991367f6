// The response side of one exchange: the parser that reads a response head
// and the `ByteSource` that reads its body as it arrives.
//
// `BodySource` hands its connection back to the pool only when the body ended
// exactly where its framing says, the server allows keep-alive and nothing
// else is buffered; a body given up early, cut, or followed by stray bytes
// closes the connection, since its next reader would see them as the start of
// the next response. `next` hands out every body byte already received (up to
// `kReadSize`), however the server cut them into chunks, and waits on the
// socket only when it has none.
#pragma once

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/byte_stream.hpp"
#include "platform/http/internal/connection.hpp"
#include "platform/http/internal/request_message.hpp"

namespace platform::http::internal {

using ResponseParser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;

// A response head larger than this is not from a server we want to talk to;
// real ones stay under a few KiB.
inline constexpr std::size_t kMaxResponseHeadBytes = 64 * 1024;

// A parser for one response; `head_request` expects no body whatever the
// head says. Body size is bounded by the readers (read_limits.hpp), not here,
// since a stream may run far longer than any whole body.
std::unique_ptr<ResponseParser> make_parser(bool head_request);

class BodySource final : public ByteSource {
 public:
  // `pool` is where a cleanly finished connection goes; a pool gone by then
  // (its client destroyed) means the connection closes.
  BodySource(std::weak_ptr<ConnectionPool> pool, std::shared_ptr<Connection> connection,
             std::unique_ptr<ResponseParser> parser,
             std::optional<std::chrono::milliseconds> timeout,
             std::shared_ptr<const RequestTarget> target);
  ~BodySource() override;

  boost::asio::awaitable<std::optional<std::string>> next() override;
  // A view into the source's own chunk buffer: a stream read piece by piece
  // makes no string per read.
  boost::asio::awaitable<std::optional<std::string_view>> next_view() override;
  std::size_t view_padding() const noexcept override { return kViewPadding; }
  bool exhausted() const noexcept override { return !connection_; }
  std::optional<std::uint64_t> remaining_size() const noexcept override;
  void close() noexcept override;

 private:
  // The most one `next` hands out. Chunks are copied out as strings, so the
  // buffer only bounds one call: large enough for a burst of stream events,
  // small enough to stay hot.
  static constexpr std::size_t kReadSize = 16 * 1024;
  // Past the chunk buffer: the padding simdjson reads past a document, so
  // that stream readers parse events where they arrived.
  static constexpr std::size_t kViewPadding = 64;

  // The chunk buffer, made on the first read that needs it.
  char* chunk_buffer();

  // Feeds what the connection has buffered to the parser, which writes body
  // bytes to the `room` bytes its body buffer was given. False when the
  // parser needs more bytes from the socket before it has anything to hand out.
  bool decode_buffered(std::size_t room);
  // What the socket read that `decode_buffered` waited for came to: the
  // body's end at a peer's close where the body runs to it, otherwise a
  // failure, raised.
  void settle_read(boost::system::error_code error);
  // The bytes the parser wrote of the `room` it was given; hands the
  // connection on once the body is done.
  std::size_t finish_read(std::size_t room);
  [[noreturn]] void fail(const boost::system::error_code& error);
  void finish();

  std::weak_ptr<ConnectionPool> pool_;
  std::shared_ptr<Connection> connection_;
  std::unique_ptr<ResponseParser> parser_;
  std::optional<std::chrono::milliseconds> timeout_;
  // Whose origin failures name.
  std::shared_ptr<const RequestTarget> target_;
  std::unique_ptr<char[]> chunk_;
};

}  // namespace platform::http::internal
