// SSE bodies: however the bytes are cut, and whether events are copied out or
// read in place, the parser must yield the events it yields for the body in
// one piece. Under small limits, it must raise for the cut body where it
// raises for the whole one, after the same events: the line limit is checked
// once for a chunk within it, and line by line in a larger one.
#include <cstdlib>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "platform/http/sse.hpp"
#include "tests/support/padded_copy.hpp"

namespace {

struct Limited {
  std::vector<platform::http::SseEvent> events;
  bool raised = false;
  bool operator==(const Limited&) const = default;
};

Limited read_limited(const std::vector<std::string>& chunks,
                     const platform::http::ReadLimits& limits) {
  platform::http::SseParser parser(limits);
  Limited out;
  try {
    for (const auto& chunk : chunks)
      parser.feed(chunk, out.events);
    parser.finish(out.events);
  } catch (const platform::RawProviderError&) {
    out.raised = true;
  }
  return out;
}

}  // namespace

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

  // In place, each chunk in storage of its own with padding past it, freed
  // once the parser is done with it: a view that outlived its chunk, or data
  // without its padding (empty data too), is a read the sanitizer reports.
  // The first byte past the data ends it: an LF, a CR or a NUL.
  platform::http::SseParser lent;
  std::vector<platform::http::SseEvent> viewed;
  const auto take = [&](const platform::http::SseEventView& event) {
    morv_test::touch_padding(event.data, platform::http::kSseDataPadding);
    const char past = event.data.data()[event.data.size()];
    if (past != '\n' && past != '\r' && past != '\0')
      std::abort();
    viewed.push_back(event.owned());
  };
  std::size_t turn = 0;
  for (const auto& chunk : morv_fuzz::chunks(input, sizes)) {
    // Padding or none, in turn: a lender may have none to offer.
    const std::size_t padding = turn++ % 2 == 0 ? platform::http::kSseDataPadding : 0;
    const morv_test::PaddedCopy storage(chunk, padding);
    lent.lend(storage.view(), padding);
    platform::http::SseEventView event;
    while (lent.next(event))
      take(event);
  }
  platform::http::SseEventView last;
  if (lent.finish(last))
    take(last);
  if (viewed != expected)
    std::abort();

  // Lines of 1 to 48 bytes at most, so that both a chunk within the limit
  // and one past it occur.
  platform::http::ReadLimits limits;
  limits.max_sse_line_bytes = sizes.empty() ? 16 : 1 + static_cast<unsigned char>(sizes[0]) % 48;
  limits.max_sse_event_bytes = 2 * limits.max_sse_line_bytes;
  const Limited limited_whole = read_limited({std::string(input)}, limits);
  if (read_limited(morv_fuzz::chunks(input, sizes), limits) != limited_whole)
    std::abort();
  return 0;
}
