#include "platform/http/byte_stream.hpp"

#include <algorithm>
#include <deque>
#include <new>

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

namespace {

// The room `read_all` first takes for a body of announced length: the
// largest ordinary answers (an embedding batch of a thousand vectors as JSON
// numbers, about 20 MB) are held at once, with no copy and no fresh pages
// for a growth, while an announcement alone claims no more than this.
constexpr std::size_t kFirstReservation = 32 * 1024 * 1024;

// The capacity for `needed` bytes of a body announced as `announced` bytes,
// at most `limit`. Past the first room it doubles what arrived, never more:
// an announcement the bytes do not bear out claims nothing more, and a body
// that does send them costs a move per doubling, as any string would.
std::size_t room_for(std::size_t needed, std::uint64_t announced, std::uint64_t limit) {
  const std::uint64_t ahead = std::max<std::uint64_t>(kFirstReservation, std::uint64_t{2} * needed);
  return static_cast<std::size_t>(
      std::max<std::uint64_t>(needed, std::min({announced, limit, ahead})));
}

// Moves `out` into room for `capacity` bytes: exactly that, where `reserve`
// would take at least twice the room it has.
void grow(std::string& out, std::size_t capacity) {
  std::string larger;
  larger.reserve(capacity);
  larger.append(out);
  out = std::move(larger);
}

// Memory ran out holding what was read: named as such, so that it is told
// from a failure of the peer or of the connection.
RawProviderError out_of_memory_error(std::string message) {
  return transport_error(class_path::kMemoryError, std::move(message));
}

}  // namespace

boost::asio::awaitable<std::string> ByteStream::read_all() {
  std::string out;
  std::optional<std::uint64_t> announced;
  if (source_ && !finished_) {
    announced = source_->remaining_size();
    check_room(announced.value_or(0));
  }
  try {
    // Straight from the source: going through `next` adds a coroutine per chunk.
    bool first = true;
    while (source_ && !finished_) {
      if (source_->exhausted()) {
        finished_ = true;
        break;
      }
      if (first) {
        // A body that fits one read comes whole, decoded in place; a longer
        // one of announced length is given its room ahead of the bytes.
        first = false;
        auto chunk = co_await source_->next();
        if (!chunk) {
          finished_ = true;
          break;
        }
        check_room(chunk->size());
        if (announced && *announced > chunk->size()) {
          out.reserve(room_for(chunk->size(), *announced, limits_.max_body_bytes));
          out.append(*chunk);
        } else {
          out = std::move(*chunk);
        }
        continue;
      }
      auto chunk = co_await source_->next_view();
      if (!chunk) {
        finished_ = true;
        break;
      }
      const std::size_t needed = out.size() + chunk->size();
      check_room(needed);
      if (announced && needed > out.capacity()) {
        grow(out, room_for(needed, *announced, limits_.max_body_bytes));
      }
      out.append(*chunk);
    }
  } catch (const std::bad_alloc&) {
    close();
    throw out_of_memory_error(
        "Ran out of memory holding a response body: " + std::to_string(out.size()) + " bytes held" +
        (announced ? " of " + std::to_string(*announced) + " announced" : ""));
  }
  co_return out;
}

void ByteStream::check_room(std::uint64_t size) {
  if (size <= limits_.max_body_bytes) {
    return;
  }
  close();
  throw read_limit_error("The response body exceeded the limit of " +
                             std::to_string(limits_.max_body_bytes) + " bytes",
                         limits_.max_body_bytes);
}

void ByteStream::close() noexcept {
  if (source_) {
    source_->close();
    source_.reset();
  }
  finished_ = true;
}

}  // namespace platform::http
