// JSON Lines bodies: however the bytes are cut, the parser hands out the same
// values and the same failures in the same order as for one piece, and a bad
// line fails on its own without hiding the lines around it.
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "morv_core/errors.hpp"
#include "morv_core/json.hpp"
#include "platform/http/json_lines.hpp"

namespace {

using Outcomes = std::vector<std::string>;

// Drains every complete line: a value's dump, or the kind of its failure.
void drain(platform::http::JsonLinesParser& parser, Outcomes& out) {
  for (;;) {
    try {
      auto value = parser.next();
      if (!value)
        return;
      out.push_back(value->dump());
    } catch (const std::exception& error) {
      out.push_back("raised " + morv_core::exception_type_name(error));
    }
  }
}

// What a whole body gives, or a "feed raised" marker when a line crossed
// the length limit (which ends the body).
template <class Chunks>
Outcomes parse(const Chunks& chunks) {
  platform::http::JsonLinesParser parser;
  Outcomes out;
  try {
    for (const auto& chunk : chunks) {
      parser.feed(chunk);
      drain(parser, out);
    }
    parser.finish();
    drain(parser, out);
  } catch (const std::exception& error) {
    out.push_back("feed raised " + morv_core::exception_type_name(error));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view sizes = input.substr(0, std::min<std::size_t>(8, input.size()));
  input.remove_prefix(sizes.size());

  const auto whole = parse(std::vector<std::string_view>{input});
  const auto cut = parse(morv_fuzz::chunks(input, sizes));
  if (whole != cut)
    std::abort();
  return 0;
}
