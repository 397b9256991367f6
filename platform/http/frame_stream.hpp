// Binary bodies made of self-sized frames.
//
// Some services stream binary messages back to back, each opening with a
// prelude that states the message's total size (AWS's event stream: a 4-byte
// big-endian total length). `FrameStream` cuts such a body into whole frames
// however the bytes arrive: `co_await next()` yields the next complete frame,
// prelude included, or no value when the body ends at a frame boundary. A body
// that ends inside a frame, a declared size smaller than the prelude, or one
// above the largest frame size (the body's `ReadLimits::max_frame_bytes` unless
// given) raises "httpx.RemoteProtocolError" and closes the body. The frame's
// contents (headers, checksums) are left to the caller.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/byte_stream.hpp"

namespace platform::http {

class FrameStream {
 public:
  // Reads a frame's total size from its first `prelude_size` bytes.
  using FrameSize = std::function<std::size_t(std::string_view prelude)>;

  FrameStream(ByteStream body, std::size_t prelude_size, FrameSize frame_size,
              std::optional<std::size_t> max_frame_size = std::nullopt);

  // Frames whose first four bytes are their total size, big-endian.
  static FrameStream length_prefixed(ByteStream body,
                                     std::optional<std::size_t> max_frame_size = std::nullopt);

  boost::asio::awaitable<std::optional<std::string>> next();
  void close() noexcept { body_.close(); }

 private:
  ByteStream body_;
  std::size_t prelude_size_;
  FrameSize frame_size_;
  std::size_t max_frame_size_;
  std::string buffer_;
  std::size_t offset_ = 0;
  bool ended_ = false;
};

}  // namespace platform::http
