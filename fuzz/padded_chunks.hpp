// A body for the stream targets that hands each chunk out of storage of its
// own, exactly the chunk's size and the padding it announces past it, freed
// at the next read: a reader that keeps a view past its chunk, or reads past
// the padding, makes a read the address sanitizer reports.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/http/byte_stream.hpp"
#include "tests/support/padded_copy.hpp"

namespace morv_fuzz {

class PaddedChunkSource final : public platform::http::ByteSource {
 public:
  static constexpr std::size_t kPadding = 64;

  explicit PaddedChunkSource(std::vector<std::string> chunks)
      : chunks_(chunks.begin(), chunks.end()) {}

  boost::asio::awaitable<std::optional<std::string>> next() override {
    held_.reset();
    if (chunks_.empty())
      co_return std::nullopt;
    std::string chunk = std::move(chunks_.front());
    chunks_.pop_front();
    co_return chunk;
  }

  boost::asio::awaitable<std::optional<std::string_view>> next_view() override {
    held_.reset();
    if (chunks_.empty())
      co_return std::nullopt;
    held_.emplace(chunks_.front(), kPadding);
    chunks_.pop_front();
    co_return held_->view();
  }

  std::size_t view_padding() const noexcept override { return kPadding; }

 private:
  std::deque<std::string> chunks_;
  std::optional<morv_test::PaddedCopy> held_;
};

inline platform::http::ByteStream padded_chunks(std::vector<std::string> chunks) {
  return platform::http::ByteStream(std::make_unique<PaddedChunkSource>(std::move(chunks)));
}

}  // namespace morv_fuzz
