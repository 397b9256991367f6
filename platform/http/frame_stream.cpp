/*
 * Cuts a byte stream into frames by collecting chunks in one buffer and asking a size callback how
 * long the frame at the read offset is. Finished frames only advance the offset, so several frames
 * from one chunk are served without another read. The buffer, offset and end flag carry over
 * between calls, which must therefore not overlap.
 */
#include "platform/http/frame_stream.hpp"

#include "platform/http/transport_error.hpp"

namespace platform::http {

// The default limit comes from `body_`, since `body` is already moved from; this relies on `body_`
// being declared before `max_frame_size_`.
FrameStream::FrameStream(ByteStream body, std::size_t prelude_size, FrameSize frame_size,
                         std::optional<std::size_t> max_frame_size)
    : body_(std::move(body)),
      prelude_size_(prelude_size),
      frame_size_(std::move(frame_size)),
      max_frame_size_(max_frame_size.value_or(body_.limits().max_frame_bytes)) {}

FrameStream FrameStream::length_prefixed(ByteStream body,
                                         std::optional<std::size_t> max_frame_size) {
  return FrameStream(
      std::move(body), 4,
      [](std::string_view prelude) {
        // Going through unsigned char keeps bytes above 127 from sign-extending. Bytes 0, 0, 1, 2
        // give 256 + 2 = 258.
        return (static_cast<std::size_t>(static_cast<unsigned char>(prelude[0])) << 24) |
               (static_cast<std::size_t>(static_cast<unsigned char>(prelude[1])) << 16) |
               (static_cast<std::size_t>(static_cast<unsigned char>(prelude[2])) << 8) |
               static_cast<std::size_t>(static_cast<unsigned char>(prelude[3]));
      },
      max_frame_size);
}

boost::asio::awaitable<std::optional<std::string>> FrameStream::next() {
  for (;;) {
    const std::string_view pending(buffer_.data() + offset_, buffer_.size() - offset_);
    if (pending.size() >= prelude_size_) {
      const auto size = frame_size_(pending.substr(0, prelude_size_));
      // A size of 0 would otherwise leave the offset in place and yield empty frames forever.
      if (size < prelude_size_) {
        body_.close();
        throw transport_error(class_path::kRemoteProtocolError,
                              "Malformed frame: declared size " + std::to_string(size));
      }
      // Checked before the frame is complete, so an oversized one is refused without buffering it.
      if (size > max_frame_size_) {
        body_.close();
        throw read_limit_error("A frame of " + std::to_string(size) +
                                   " bytes exceeded the limit of " +
                                   std::to_string(max_frame_size_) + " bytes",
                               max_frame_size_);
      }
      if (pending.size() >= size) {
        std::string frame(pending.substr(0, size));
        offset_ += size;
        co_return frame;
      }
    }
    if (ended_) {
      if (!pending.empty()) {
        body_.close();
        throw transport_error(class_path::kRemoteProtocolError,
                              "The stream ended inside a frame (" + std::to_string(pending.size()) +
                                  " bytes left over)");
      }
      co_return std::nullopt;
    }
    // Compact before growing, so the buffer holds at most about one frame.
    buffer_.erase(0, offset_);
    // `pending` dangles after the erase; the next pass rebuilds it.
    offset_ = 0;
    if (const auto chunk = co_await body_.next_view()) {
      buffer_.append(*chunk);
    } else {
      ended_ = true;
    }
  }
}

}  // namespace platform::http
