// A pull stream of bytes.
//
// `ByteStream` hands out a response body (or any other byte source) chunk by
// chunk: `co_await next()` yields the next non-empty chunk, or no value once
// the source ended cleanly. A source that ends before it should (a body cut
// mid-stream) raises instead of ending quietly. `close()` gives the source up
// early; the stream also closes when destroyed. Streams are move-only and are
// driven by one coroutine at a time.
//
// A stream carries the `ReadLimits` of the client that opened it, so that the
// readers built on it (SSE, JSON Lines, frames, `read_all`) bound what they
// hold the same way; `read_all` raises "httpx.RemoteProtocolError" and closes
// the source once the body passes `max_body_bytes`, or at once when its
// announced length does. That error names the limit in its attribute
// `kReadLimitAttribute`, so that it is told from a broken connection. An
// announced length is trusted only as far as the bytes bear it out: the room
// for a body grows with what arrived (at first up to 32 MiB, then to twice
// what arrived, never past the announced length or `max_body_bytes`), and
// memory that runs out meanwhile raises "builtins.MemoryError" saying so.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/read_limits.hpp"

namespace platform::http {

// What a `ByteStream` reads from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual boost::asio::awaitable<std::optional<std::string>> next() = 0;
  // The next chunk as a view that holds until the next call on the source.
  // A source that reads into a buffer of its own hands that out, with no
  // string made per read; by default the chunk of `next` is kept for the view.
  virtual boost::asio::awaitable<std::optional<std::string_view>> next_view();
  // How many readable bytes follow each chunk `next_view` hands out, within
  // the same storage: a reader that reads past what it parses (simdjson)
  // parses the chunk where it lies when there are enough of them.
  virtual std::size_t view_padding() const noexcept { return 0; }
  // True once `next` would give no value, so that a reader that knows it
  // can stop without asking again.
  virtual bool exhausted() const noexcept { return false; }
  // The bytes still to come when the framing announced them (a
  // Content-Length), so that a reader of the whole body sizes it once.
  virtual std::optional<std::uint64_t> remaining_size() const noexcept { return std::nullopt; }
  virtual void close() noexcept {}

 private:
  std::string held_;
};

class ByteStream {
 public:
  ByteStream() = default;
  explicit ByteStream(std::unique_ptr<ByteSource> source, ReadLimits limits = {});
  ByteStream(ByteStream&&) noexcept = default;
  ByteStream& operator=(ByteStream&&) noexcept;
  ~ByteStream();

  // A stream over chunks already in memory, for parsers fed from fixtures.
  static ByteStream from_chunks(std::vector<std::string> chunks, ReadLimits limits = {});

  boost::asio::awaitable<std::optional<std::string>> next();
  // As `next`, the chunk a view valid until the next call on the stream, for
  // a reader that parses each chunk as it comes and keeps none of it.
  boost::asio::awaitable<std::optional<std::string_view>> next_view();
  // The source's `view_padding`: readable bytes past each chunk of `next_view`.
  std::size_t view_padding() const noexcept { return source_ ? source_->view_padding() : 0; }
  // Every remaining byte, concatenated.
  boost::asio::awaitable<std::string> read_all();
  void close() noexcept;
  bool finished() const noexcept { return finished_; }
  const ReadLimits& limits() const noexcept { return limits_; }

 private:
  // Raises the body limit's error, closing the source, when a body of `size`
  // bytes would pass it.
  void check_room(std::uint64_t size);

  std::unique_ptr<ByteSource> source_;
  ReadLimits limits_;
  bool finished_ = false;
};

}  // namespace platform::http
