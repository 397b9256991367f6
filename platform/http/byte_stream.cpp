#include "platform/http/byte_stream.hpp"

#include <deque>

#include "platform/http/transport_error.hpp"

namespace platform::http {

namespace {

class ChunkSource final : public ByteSource {
 public:
  explicit ChunkSource(std::vector<std::string> chunks) : chunks_(chunks.begin(), chunks.end()) {}

  boost::asio::awaitable<std::optional<std::string>> next() override {
    if (chunks_.empty()) {
      co_return std::nullopt;
    }
    auto chunk = std::move(chunks_.front());
    chunks_.pop_front();
    co_return chunk;
  }

 private:
  std::deque<std::string> chunks_;
};

}  // namespace

ByteStream::ByteStream(std::unique_ptr<ByteSource> source, ReadLimits limits)
    : source_(std::move(source)), limits_(limits) {}

ByteStream& ByteStream::operator=(ByteStream&& other) noexcept {
  if (this != &other) {
    close();
    source_ = std::move(other.source_);
    limits_ = other.limits_;
    finished_ = other.finished_;
  }
  return *this;
}

ByteStream::~ByteStream() {
  close();
}

ByteStream ByteStream::from_chunks(std::vector<std::string> chunks, ReadLimits limits) {
  return ByteStream(std::make_unique<ChunkSource>(std::move(chunks)), limits);
}

boost::asio::awaitable<std::optional<std::string>> ByteStream::next() {
  while (source_ && !finished_) {
    auto chunk = co_await source_->next();
    if (!chunk) {
      finished_ = true;
      break;
    }
    if (!chunk->empty()) {
      co_return chunk;
    }
  }
  co_return std::nullopt;
}

boost::asio::awaitable<std::string> ByteStream::read_all() {
  std::string out;
  // Straight from the source: going through `next` adds a coroutine per chunk.
  while (source_ && !finished_) {
    auto chunk = co_await source_->next();
    if (!chunk) {
      finished_ = true;
      break;
    }
    if (out.size() + chunk->size() > limits_.max_body_bytes) {
      close();
      throw transport_error(class_path::kRemoteProtocolError,
                            "The response body exceeded the limit of " +
                                std::to_string(limits_.max_body_bytes) + " bytes");
    }
    if (out.empty()) {
      out = std::move(*chunk);
    } else {
      out += *chunk;
    }
  }
  co_return out;
}

void ByteStream::close() noexcept {
  if (source_) {
    source_->close();
    source_.reset();
  }
  finished_ = true;
}

}  // namespace platform::http
