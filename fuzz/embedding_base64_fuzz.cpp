// Base64 float32 vectors from outside: the table decoder accepts exactly the
// texts that a reading one character at a time accepts, and gives the same
// bits, whatever the text; and every whole float32 text it is handed back
// decodes to the values encoded.
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morv_core/base64.hpp"
#include "platform/embedding_reader.hpp"

namespace {

// The bits of a float32 once widened to the double the reader hands out and
// narrowed back: a signalling NaN comes back quiet, every other value as it
// was. Written out, since a compiler may fold the two conversions away.
std::uint32_t through_double(std::uint32_t bits) {
  const bool nan = (bits & 0x7F800000u) == 0x7F800000u && (bits & 0x007FFFFFu) != 0;
  return nan ? bits | 0x00400000u : bits;
}

// Its place in the alphabet, or -1.
int sextet(unsigned char c) {
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t at = c == 0 ? std::string_view::npos : kAlphabet.find(static_cast<char>(c));
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// The plain reading: trailing padding off, whole float32 values only, every
// character in the alphabet, bits taken six at a time.
std::optional<std::vector<std::uint32_t>> reference(std::string_view text) {
  while (!text.empty() && text.back() == '=')
    text.remove_suffix(1);
  if (text.size() % 4 == 1 || text.size() * 3 / 4 % 4 != 0)
    return std::nullopt;
  std::vector<std::uint32_t> values;
  std::uint32_t accumulator = 0;
  int held = 0;
  std::uint32_t bits = 0;
  int filled = 0;
  for (unsigned char c : text) {
    const int value = sextet(c);
    if (value < 0)
      return std::nullopt;
    accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
    held += 6;
    if (held >= 8) {
      held -= 8;
      bits |= ((accumulator >> held) & 0xFFu) << (8 * filled);
      if (++filled == 4) {
        values.push_back(through_double(bits));
        bits = 0;
        filled = 0;
      }
    }
  }
  return values;
}

std::optional<std::vector<std::uint32_t>> decoded(std::string_view text) {
  std::vector<double> out;
  try {
    platform::append_float32_base64(text, out);
  } catch (const platform::MalformedEmbeddingError&) {
    if (!out.empty())
      std::abort();  // a refusal leaves nothing behind
    return std::nullopt;
  }
  std::vector<std::uint32_t> values;
  for (double value : out)
    values.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(value)));
  return values;
}

// By bits: NaNs compare unequal to themselves.
bool same(const std::optional<std::vector<std::uint32_t>>& a,
          const std::optional<std::vector<std::uint32_t>>& b) {
  return a.has_value() == b.has_value() && (!a || *a == *b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (!same(decoded(input), reference(input)))
    std::abort();

  const std::string whole(input.substr(0, input.size() / 4 * 4));
  const std::string encoded = morv_core::base64_encode(whole);
  const auto values = decoded(encoded);
  if (!values || values->size() * 4 != whole.size())
    std::abort();
  for (std::size_t i = 0; i < values->size(); ++i) {
    std::uint32_t bits;
    std::memcpy(&bits, whole.data() + 4 * i, 4);  // little-endian hosts
    if ((*values)[i] != through_double(bits))
      std::abort();
  }
  return 0;
}
