// AWS event-stream decoding: the same bytes fed whole, cut into chunks or lent
// in chunks give the same messages and the same outcome, and every message
// handed out encodes back to exactly the bytes it came from.
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "platform/aws/event_stream.hpp"
#include "tests/support/padded_copy.hpp"

namespace {

struct Outcome {
  std::vector<std::string> messages;
  bool raised = false;
};

// `lent`: each piece lent from storage of its own, padding past it in turn,
// freed once the decoder is done with it, so that a view that outlived its
// piece, or a payload without its padding, is a read the sanitizer reports.
Outcome decode(const std::vector<std::string>& pieces, bool lent = false) {
  Outcome outcome;
  platform::aws::EventStreamDecoder decoder(1 << 16);
  constexpr std::size_t kPadding = platform::aws::EventStreamDecoder::kViewPadding;
  try {
    std::size_t turn = 0;
    for (const auto& piece : pieces) {
      if (!lent) {
        decoder.feed(piece);
        while (auto message = decoder.next())
          outcome.messages.push_back(platform::aws::encode_message(*message));
        continue;
      }
      const std::size_t padding = turn++ % 2 == 0 ? kPadding : 0;
      const morv_test::PaddedCopy storage(piece, padding);
      decoder.lend(storage.view(), padding);
      while (auto view = decoder.next_view()) {
        morv_test::touch_padding(view->payload, kPadding);
        outcome.messages.push_back(platform::aws::encode_message(platform::aws::message_of(*view)));
      }
    }
    decoder.finish();
  } catch (const std::exception&) {
    outcome.raised = true;
  }
  return outcome;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view sizes = input.substr(0, std::min<std::size_t>(8, input.size()));
  input.remove_prefix(sizes.size());

  const Outcome whole = decode({std::string(input)});
  const Outcome chunked = decode(morv_fuzz::chunks(input, sizes));
  if (whole.messages != chunked.messages || whole.raised != chunked.raised)
    std::abort();
  const Outcome lent = decode(morv_fuzz::chunks(input, sizes), true);
  if (whole.messages != lent.messages || whole.raised != lent.raised)
    std::abort();
  // The messages are the input's leading bytes, in order.
  std::string seen;
  for (const auto& message : whole.messages)
    seen += message;
  if (input.substr(0, seen.size()) != seen)
    std::abort();
  if (!whole.raised && seen.size() != input.size())
    std::abort();
  return 0;
}
