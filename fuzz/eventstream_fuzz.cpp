// AWS event-stream decoding: the same bytes fed whole or cut into chunks give
// the same messages and the same outcome, and every message handed out
// encodes back to exactly the bytes it came from.
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "platform/aws/event_stream.hpp"

namespace {

struct Outcome {
  std::vector<std::string> messages;
  bool raised = false;
};

Outcome decode(const std::vector<std::string>& pieces) {
  Outcome outcome;
  platform::aws::EventStreamDecoder decoder(1 << 16);
  try {
    for (const auto& piece : pieces) {
      decoder.feed(piece);
      while (auto message = decoder.next())
        outcome.messages.push_back(platform::aws::encode_message(*message));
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
