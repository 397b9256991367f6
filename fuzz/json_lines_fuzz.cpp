// JSON Lines bodies: a bad line raises, and however the bytes are cut the
// values before it and the failure itself are the same as for one piece.
#include <cstdlib>
#include <exception>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "morv_core/json.hpp"
#include "platform/http/json_lines.hpp"

namespace {

// The values parsed before the first failure, and whether there was one.
template <class Feed>
std::pair<std::vector<morv_core::Json>, bool> parse(Feed feed) {
  platform::http::JsonLinesParser parser;
  std::vector<morv_core::Json> values;
  try {
    feed(parser, values);
    parser.finish(values);
    return {std::move(values), false};
  } catch (const std::exception&) {
    return {std::move(values), true};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view sizes = input.substr(0, std::min<std::size_t>(8, input.size()));
  input.remove_prefix(sizes.size());

  const auto whole = parse([&](auto& parser, auto& out) { parser.feed(input, out); });
  const auto cut = parse([&](auto& parser, auto& out) {
    for (const auto& chunk : morv_fuzz::chunks(input, sizes))
      parser.feed(chunk, out);
  });
  if (whole != cut)
    std::abort();
  for (const auto& value : whole.first)
    (void)value.dump();
  return 0;
}
