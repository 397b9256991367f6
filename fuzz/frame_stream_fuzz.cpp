// Length-prefixed binary frames: every frame handed out is whole (its size is
// the one its prelude declares), frames come out in the order of the body, and
// a body that does not end on a frame boundary raises instead of ending.
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz/fuzz_support.hpp"
#include "platform/http/byte_stream.hpp"
#include "platform/http/frame_stream.hpp"

namespace {

std::size_t declared_size(std::string_view frame) {
  std::size_t size = 0;
  for (int i = 0; i < 4; ++i)
    size = (size << 8) | static_cast<unsigned char>(frame[i]);
  return size;
}

// The bytes of the frames handed out, and whether the stream raised. Kept out
// of the extern "C" entry point: g++ gives a coroutine lambda inside one a
// symbol that clashes with its own frame's.
std::pair<std::string, bool> read_frames(std::string_view input, std::string_view sizes) {
  std::string seen;
  bool raised = false;
  try {
    morv_fuzz::run([&]() -> boost::asio::awaitable<void> {
      auto frames = platform::http::FrameStream::length_prefixed(
          platform::http::ByteStream::from_chunks(morv_fuzz::chunks(input, sizes)), 1 << 16);
      while (auto frame = co_await frames.next()) {
        if (frame->size() < 4 || declared_size(*frame) != frame->size())
          std::abort();
        seen += *frame;
      }
    });
  } catch (const std::exception&) {
    raised = true;
  }
  return {std::move(seen), raised};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view sizes = input.substr(0, std::min<std::size_t>(8, input.size()));
  input.remove_prefix(sizes.size());

  const auto [seen, raised] = read_frames(input, sizes);
  if (input.substr(0, seen.size()) != seen)
    std::abort();
  if (!raised && seen.size() != input.size())
    std::abort();
  return 0;
}
