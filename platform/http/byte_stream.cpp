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

boost::asio::awaitable<std::optional<std::string_view>> ByteSource::next_view() {
  auto chunk = co_await next();
  if (!chunk) {
    co_return std::nullopt;
  }
  held_ = std::move(*chunk);
  co_return std::string_view(held_);
}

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

namespace {

// The next non-empty chunk that `read` takes from `source`, for `next` and
// `next_view` alike; none once the source ended, which sets `finished`.
template <typename Chunk>
boost::asio::awaitable<std::optional<Chunk>> next_filled(
    ByteSource* source, bool& finished,
    boost::asio::awaitable<std::optional<Chunk>> (ByteSource::*read)()) {
  while (source != nullptr && !finished) {
    auto chunk = co_await (source->*read)();
    if (!chunk) {
      finished = true;
      break;
    }
    if (!chunk->empty()) {
      co_return chunk;
    }
  }
  co_return std::nullopt;
}

}  // namespace

boost::asio::awaitable<std::optional<std::string>> ByteStream::next() {
  return next_filled(source_.get(), finished_, &ByteSource::next);
}

boost::asio::awaitable<std::optional<std::string_view>> ByteStream::next_view() {
  return next_filled(source_.get(), finished_, &ByteSource::next_view);
}

boost::asio::awaitable<std::string> ByteStream::read_all() {
  std::string out;
  // Straight from the source: going through `next` adds a coroutine per chunk.
  while (source_ && !finished_) {
    if (source_->exhausted()) {
      finished_ = true;
      break;
    }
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
