// SSE bodies: however the bytes are cut, the parser must yield the events it
// yields for the body in one piece.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "platform/http/sse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view sizes = input.substr(0, std::min<std::size_t>(8, input.size()));
  input.remove_prefix(sizes.size());

  platform::http::SseParser whole;
  std::vector<platform::http::SseEvent> expected;
  whole.feed(input, expected);
  whole.finish(expected);

  platform::http::SseParser cut;
  std::vector<platform::http::SseEvent> events;
  for (const auto& chunk : morv_fuzz::chunks(input, sizes))
    cut.feed(chunk, events);
  cut.finish(events);

  if (events != expected)
    std::abort();
  return 0;
}
